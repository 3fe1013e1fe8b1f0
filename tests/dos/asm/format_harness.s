; sim65 harness for the Vestrix menu's file-system writer (make_dos_disk).
; The test places the main program at $0700 and this harness at $8000, fills
; in the fields below, and runs it: it puts a JMP to its drive stand-in at
; SIOV, calls `entry`, and exits with 0 when the routine returned carry clear,
; 1 for carry set with A = 0 (disk too small), 2 for carry set otherwise.
; The stand-in serves drive 1: 'S' (the 4 status bytes), 'N' (the PERCOM
; block, or refused when there is none), 'W' and 'P' (each written sector goes
; to standard output as sector lo, hi, length lo, hi and the data; a write of
; sector `failsec` is answered with a device error). Anything else is refused.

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

main:
        sim65_start siov
        lda     entry
        sta     call+1
        lda     entry+1
        sta     call+2
call:   jsr     $FFFF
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

record: .res    4, 0
        .assert >status = >(percom + 11), error, "status and percom must share a page"
