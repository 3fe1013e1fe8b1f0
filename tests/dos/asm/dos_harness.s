; sim65 harness for Vestrix DOS: plays the OS parts the DOS relies on.
; The test places DOS.SYS at $07CB, this harness at $2000, a script of CIO
; calls at $2800 (up to 127) and the disk's sectors in 256-byte slots (sector numbers in
; the tables at $6000/$6100, data from $6200), then runs it:
;   - CIOV and SIOV become JMPs to the small CIO and drive stand-ins below,
;   - the DOS's initialisation runs (it installs D: and tries AUTORUN.SYS),
;     once more per further count in `inits`, each time after the handler
;     table and MEMLO were set back as RESET does,
;   - each script entry (16 bytes: IOCB number, command, ICAX1, ICAX2,
;     buffer, length, ICAX3-5, flags: bit 0 = set ICAX3-5 first; command
;     $FF ends the script) is one CIO call; its status, ICBLL and ICAX3-5
;     go to the log at $3000 (8 bytes each from $3008; $3000 holds MEMLO
;     and the device letter of the second HATABS entry),
;   - at the end 'E', the log ($400 bytes; $3003-$3006: the calls of the
;     fetched high-speed routine (2 bytes), the divisor it had, the 'i'
;     commands) and the data area $3400-$5FFF
;     go to standard
;     output; before that every sector written went out as 'W', sector
;     (2 bytes), length (2 bytes) and the data, in the order written, and
;     a format command ('!', '"': it empties the disk) as 'F', the command
;     and three zero bytes.
; The CIO stand-in does what the OS's CIO does for a handler: the IOCB goes
; to the zero-page IOCB, OPEN finds the device in HATABS, GET and PUT calls
; transfer byte by byte (records end at EOL), STATUS and SPECIAL on a closed
; IOCB go to the named device.  The drive stand-in is D1: only; a sector
; without a slot reads as zeros, a write takes a free slot (none: error 144).

        .include "atari.inc"
        .include "sim65.inc"
        .macpack longbranch

zt      = $F0                   ; CIO: handler table, caller's buffer; drive: DCB buffer
zp      = $F2                   ; drive: the slot
zscr    = $F4                   ; the script entry
zv      = $F6
logp    = $F8                   ; the next log entry

SCRIPT  = $2800
RESULTS = $3000
DATA    = $3400
DATALEN = $2C00
SLOTLO  = $6000
SLOTHI  = $6100
SLOTS   = $62                   ; page of slot 0
NSLOTS  = 156                   ; $6200-$FEFF without the OS's vector page $E4

        .segment "CODE"
        jmp     main
initad: .word   0               ; +3: the DOS's initialisation
dstat:  .byte   $10, $FF, $E0, 0 ; +5: the drive's status reply
maxsec: .word   720             ; +9: sectors on the disk
inits:  .byte   1               ; +11: initialisations: more than one plays RESET
        .word   after_init      ; +12: where an initialisation that does not
                                ; return (the Vestrix menu's copier) goes on
hsoffer:.byte   $FF             ; +14: D1:'s speed byte for '?'; $FF: the drive
                                ; refuses '?', 'h' and 'i' (no high speed)
hscalls:.word   0               ; calls of the fetched routine
hsfetch:.byte   0               ; 'i' commands

main:
        sim65_start siov
        lda     #$4C
        sta     CIOV
        lda     #<cio
        sta     CIOV+1
        lda     #>cio
        sta     CIOV+2
        ldx     #$70
@iocb:  lda     #$FF
        sta     ICHID,x
        txa
        sec
        sbc     #$10
        tax
        bcs     @iocb
reset_loop: ; an E: entry first, as the OS has its devices in the table
        lda     #'E'
        sta     HATABS
        lda     #<nodev
        sta     HATABS+1
        lda     #>nodev
        sta     HATABS+2
        lda     #0
        sta     HATABS+3
        lda     #$07
        sta     MEMLO+1
        lda     #0
        sta     MEMLO
        jsr     callinit
after_init:
        dec     inits
        bne     reset_loop
        lda     MEMLO
        sta     RESULTS
        lda     MEMLO+1
        sta     RESULTS+1
        lda     HATABS+3
        sta     RESULTS+2
        lda     #<SCRIPT
        sta     zscr
        lda     #>SCRIPT
        sta     zscr+1
        lda     #<(RESULTS+8)
        sta     logp
        lda     #>(RESULTS+8)
        sta     logp+1
@op:    ldy     #1
        lda     (zscr),y
        cmp     #$FF
        jeq     @end
        dey
        lda     (zscr),y
        asl     a
        asl     a
        asl     a
        asl     a
        tax
        stx     opx
        iny
        lda     (zscr),y
        sta     ICCOM,x
        iny
        lda     (zscr),y
        sta     ICAX1,x
        iny
        lda     (zscr),y
        sta     ICAX2,x
        iny
        lda     (zscr),y
        sta     ICBAL,x
        iny
        lda     (zscr),y
        sta     ICBAL+1,x
        iny
        lda     (zscr),y
        sta     ICBLL,x
        iny
        lda     (zscr),y
        sta     ICBLL+1,x
        ldy     #11
        lda     (zscr),y
        and     #1
        beq     @call
        ldy     #8
        lda     (zscr),y
        sta     ICAX3,x
        iny
        lda     (zscr),y
        sta     ICAX3+1,x
        iny
        lda     (zscr),y
        sta     ICAX5,x
@call:  jsr     CIOV
        tya
        ldx     opx
        ldy     #0
        sta     (logp),y
        iny
        lda     ICBLL,x
        sta     (logp),y
        iny
        lda     ICBLL+1,x
        sta     (logp),y
        iny
        lda     ICAX3,x
        sta     (logp),y
        iny
        lda     ICAX3+1,x
        sta     (logp),y
        iny
        lda     ICAX5,x
        sta     (logp),y
        lda     logp
        clc
        adc     #8
        sta     logp
        bcc     :+
        inc     logp+1
:       lda     zscr
        clc
        adc     #16
        sta     zscr
        jcc     @op
        inc     zscr+1
        jne     @op
@end:   lda     hscalls
        sta     RESULTS+3
        lda     hscalls+1
        sta     RESULTS+4
        lda     hsfetch
        sta     RESULTS+6
        lda     #'E'
        sta     hdr
        lda     #<hdr
        ldx     #>hdr
        ldy     #1
        jsr     out_short
        lda     #<RESULTS
        ldx     #>RESULTS
        jsr     pushfd
        lda     #<$0400
        ldx     #>$0400
        jsr     $FFF7
        lda     #<DATA
        ldx     #>DATA
        jsr     pushfd
        lda     #<DATALEN
        ldx     #>DATALEN
        jsr     $FFF7
        lda     #0
        ldx     #0
        jmp     $FFF9

callinit:
        jmp     (initad)

; a device without functions
nodev:  .word   nofunc-1, nofunc-1, nofunc-1, nofunc-1, nofunc-1, nofunc-1
nofunc: ldy     #146
        rts

        .include "cio_standin.inc"

; ---------------------------------------------------------------------------
; The drive

siov:
        lda     DDEVIC
        cmp     #$31
        bne     @timeout
        lda     DUNIT
        cmp     #1
        bne     @timeout
        lda     DBUFLO
        sta     zt
        lda     DBUFHI
        sta     zt+1
        lda     DCOMND
        cmp     #'S'
        beq     @status
        cmp     #'R'
        jeq     @read
        cmp     #'W'
        jeq     @write
        cmp     #'P'
        jeq     @write
        cmp     #'!'
        jeq     @format
        cmp     #'"'
        jeq     @format
        ldx     hsoffer
        inx
        beq     @nak
        cmp     #'?'
        jeq     @speed
        cmp     #'h'
        jeq     @codelen
        cmp     #'i'
        jeq     @code
@nak:   ldy     #139
        jne     @end
@timeout:
        ldy     #138
        jne     @end
@status:
        ldy     #3
:       lda     dstat,y
        sta     (zt),y
        dey
        bpl     :-
        jmi     @ok
@format:
        lda     DSTATS
        cmp     #$40
        jne     @error
        ldx     #0
        txa
:       sta     SLOTLO,x                ; a blank disk
        sta     SLOTHI,x
        inx
        cpx     #NSLOTS
        bcc     :-
        jsr     copylen
        lda     #$FF                    ; no bad sectors
:       sta     (zt),y
        iny
        dex
        bne     :-
        lda     #'F'
        sta     hdr
        lda     DCOMND
        sta     hdr+1
        lda     #0
        sta     hdr+2
        sta     hdr+3
        sta     hdr+4
        lda     #<hdr
        ldx     #>hdr
        ldy     #5
        jsr     out_short
        jmp     @ok
@read:  jsr     range
        jcs     @error
        lda     DSTATS
        cmp     #$40
        jne     @error
        jsr     find
        bcs     @zero
        jsr     slot_at
        jsr     copylen
@rd:    lda     (zp),y
        sta     (zt),y
        iny
        dex
        bne     @rd
        jeq     @ok
@zero:  jsr     copylen
        lda     #0
:       sta     (zt),y
        iny
        dex
        bne     :-
        jeq     @ok
@write: jsr     range
        jcs     @error
        lda     DSTATS
        cmp     #$80
        bne     @error
        jsr     find
        bcc     @have
        lda     DAUX1
        pha
        lda     DAUX2
        pha
        lda     #0
        sta     DAUX1
        sta     DAUX2
        jsr     find
        pla
        sta     DAUX2
        pla
        sta     DAUX1
        bcs     @error
        lda     DAUX2
        sta     SLOTHI,x
        lda     DAUX1
        sta     SLOTLO,x
@have:  jsr     slot_at
        jsr     copylen
@wr:    lda     (zt),y
        sta     (zp),y
        iny
        dex
        bne     @wr
        lda     #'W'
        sta     hdr
        lda     DAUX1
        sta     hdr+1
        lda     DAUX2
        sta     hdr+2
        lda     DBYTLO
        sta     hdr+3
        lda     DBYTHI
        sta     hdr+4
        lda     #<hdr
        ldx     #>hdr
        ldy     #5
        jsr     out_short
        lda     DBUFLO
        ldx     DBUFHI
        jsr     pushfd
        lda     DBYTLO
        ldx     DBYTHI
        jsr     $FFF7
@ok:    ldy     #1
        bne     @end
@error: ldy     #144
@end:   sty     DSTATS
        rts
@speed: ldy     #0
        lda     hsoffer
        sta     (zt),y
        jmp     @ok
@codelen:
        ldy     #0
        lda     #<545
        sta     (zt),y
        iny
        lda     #>545
        sta     (zt),y
        jmp     @ok
@code:  ; a stand-in routine for the load address in DAUX: a jump to
        ; hsentry, which notes the divisor at +3 and goes on as SIOV
        inc     hsfetch
        ldy     #0
        lda     #$4C
        sta     (zt),y
        iny
        lda     #<hsentry
        sta     (zt),y
        iny
        lda     #>hsentry
        sta     (zt),y
        lda     DAUX1
        clc
        adc     #3
        sta     hsdivat+1
        lda     DAUX2
        adc     #0
        sta     hsdivat+2
        jmp     @ok

; The fetched routine's way in: each call counts, and its divisor must be
; D1:'s speed byte (RESULTS+5 gets what the last call had).
hsentry:
        inc     hscalls
        bne     hsdivat
        inc     hscalls+1
hsdivat:lda     $FFFF                   ; the routine's +3, set by 'i'
        sta     RESULTS+5
        jmp     siov

; carry set when DAUX is no sector of the disk or DBYT neither 128 nor 256
range:
        lda     DAUX1
        ora     DAUX2
        beq     @bad
        lda     maxsec
        cmp     DAUX1
        lda     maxsec+1
        sbc     DAUX2
        bcc     @bad
        lda     DBYTLO
        bne     :+
        lda     DBYTHI
        cmp     #1
        bne     @bad
        clc
        rts
:       cmp     #128
        bne     @bad
        lda     DBYTHI
        bne     @bad
        clc
        rts
@bad:   sec
        rts

; X := the slot of sector DAUX, carry clear; carry set when there is none
find:
        ldx     #0
@l:     lda     SLOTLO,x
        cmp     DAUX1
        bne     @n
        lda     SLOTHI,x
        cmp     DAUX2
        beq     @f
@n:     inx
        cpx     #NSLOTS
        bcc     @l
        sec
        rts
@f:     clc
        rts

; zp+1 := the page of slot X: the slots pass over the page of CIOV and SIOV
slot_at:
        txa
        clc
        adc     #SLOTS
        cmp     #>CIOV
        bcc     :+
        adc     #0                      ; carry set: one page on
:       sta     zp+1
        rts

; X := bytes to copy (0 = 256), Y := 0, zp low byte 0
copylen:
        ldx     DBYTLO
        ldy     #0
        sty     zp
        rts

; write(1, X/A, Y) for a short block
out_short:
        sty     zv
        jsr     pushfd
        lda     zv
        ldx     #0
        jmp     $FFF7

; pushes fd 1 and the address X/A for write()
pushfd: sim65_push_fd1
        rts
pushax: sim65_pushax

opx:    .byte   0

hdr:    .res    5, 0
