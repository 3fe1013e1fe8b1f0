; sim65 harness for the Vestrix menu's file-system writer (make_dos_disk) and
; its DOS writer (fetch_dosw, then dosw_format).
; The test places the main program at $0700 and this harness at $8000, fills
; in the fields below, and runs it: it puts a JMP to its drive stand-in at
; SIOV, calls `entry` and, when that returned carry clear, `entry2` (if not
; 0), and exits with 0 when the last routine returned carry clear, 1 for
; carry set with A = 0 (disk too small), 2 for carry set otherwise.
; The stand-in serves drive 1: 'S' (the 4 status bytes), 'N' (the PERCOM
; block, or refused when there is none), 'W' and 'P' (each written sector goes
; to standard output as sector lo, hi, length lo, hi and the data; a write of
; sector `failsec` is answered with a device error), the loader-sector
; command $6D for the `loadercount` sectors from 45 on (sector 45 + i from
; LOADER + 128 * i, 128 bytes). Anything else is refused. RAMTOP is set
; from `ramtop`.

        .include "atari.inc"
        .include "sim65.inc"

zsrc    = $F0
zdst    = $F2

        .segment "CODE"
        jmp     main
entry:   .word  0               ; +3: the routine
status:  .res   4, 0            ; +5: the status reply
percomok:.byte  0               ; +9: non-zero when the drive has a PERCOM block
percom:  .res   12, 0           ; +10
failsec: .word  0               ; +22: a sector whose write fails (0: none)
entry2:  .word  0               ; +24: the routine after `entry` (0: none)
loadercount: .byte 0            ; +26: loader sectors from 45 on
ramtop:  .byte  0               ; +27: RAMTOP, the page where the memory ends

LOADER  = $9000                 ; the loader sectors the drive serves

main:
        sim65_start siov
        lda     ramtop
        sta     RAMTOP
        lda     entry
        sta     call+1
        lda     entry+1
        sta     call+2
call:   jsr     $FFFF
        bcs     @result
        lda     entry2+1
        beq     @result                 ; C clear
        sta     @call2+2
        lda     entry2
        sta     @call2+1
@call2: jsr     $FFFF
@result:
        bcc     @exit                   ; A = 0 is not looked at then
        cmp     #0
        beq     @small
        lda     #2
        bne     @code
@small:
        lda     #1
@code:
        .byte   $2C                     ; skips the lda below
@exit:
        lda     #0
        ldx     #0
        jmp     $FFF9

pushax: sim65_pushax

; write(1, address X/A (hi/lo), length in zdst)
write_out:
        sim65_push_fd1
        lda     zdst
        ldx     zdst+1
        jmp     $FFF7

siov:
        lda     DDEVIC
        cmp     #$31
        bne     @refuse
        lda     DUNIT
        cmp     #1
        bne     @refuse
        lda     DCOMND
        cmp     #'S'
        beq     @status
        cmp     #'N'
        beq     @percom
        cmp     #'W'
        beq     @write
        cmp     #'P'
        beq     @write
        cmp     #$6D
        bne     @refuse
        jmp     @loader
@refuse:
        ldy     #139
        sty     DSTATS
        rts
@status:
        lda     #<status
        ldx     #4
        bne     @read
@percom:
        lda     percomok
        beq     @refuse
        lda     #<percom
        ldx     #12
@read:
        sta     zsrc
        lda     #>status                ; status and percom share a page
        sta     zsrc+1
        lda     DSTATS
        cmp     #$40
        bne     @refuse
        cpx     DBYTLO
        bne     @refuse
        lda     DBYTHI
        bne     @refuse
        lda     DBUFLO
        sta     zdst
        lda     DBUFHI
        sta     zdst+1
        ldy     #0
@copy:
        lda     (zsrc),y
        sta     (zdst),y
        iny
        dex
        bne     @copy
        beq     @done
@write:
        lda     DSTATS
        cmp     #$80
        bne     @refuse
        lda     DAUX1
        cmp     failsec
        bne     @store
        lda     DAUX2
        cmp     failsec+1
        bne     @store
        ldy     #144
        sty     DSTATS
        rts
@store:
        lda     DAUX1
        sta     record
        lda     DAUX2
        sta     record+1
        lda     DBYTLO
        sta     record+2
        lda     DBYTHI
        sta     record+3
        lda     #4
        sta     zdst
        lda     #0
        sta     zdst+1
        lda     #<record
        ldx     #>record
        jsr     write_out
        lda     DBYTLO
        sta     zdst
        lda     DBYTHI
        sta     zdst+1
        lda     DBUFLO
        ldx     DBUFHI
        jsr     write_out
@done:
        ldy     #1
        sty     DSTATS
        rts

@loader:
        ; sector 45 + i, i < loadercount: LOADER + 128 * i
        lda     DSTATS
        cmp     #$40
        bne     @lrefuse
        lda     DBYTLO
        cmp     #128
        bne     @lrefuse
        lda     DBYTHI
        ora     DAUX2
        bne     @lrefuse
        lda     DAUX1
        sec
        sbc     #45
        bcc     @lrefuse
        cmp     loadercount
        bcs     @lrefuse
        lsr     a
        sta     zsrc+1
        lda     #0
        ror     a
        sta     zsrc
        lda     zsrc+1
        clc
        adc     #>LOADER
        sta     zsrc+1
        lda     DBUFLO
        sta     zdst
        lda     DBUFHI
        sta     zdst+1
        ldy     #127
@lcopy:
        lda     (zsrc),y
        sta     (zdst),y
        dey
        bpl     @lcopy
        ldy     #1
        sty     DSTATS
        rts
@lrefuse:
        ldy     #139
        sty     DSTATS
        rts

record: .res    4, 0
        .assert >status = >(percom + 11), error, "status and percom must share a page"
