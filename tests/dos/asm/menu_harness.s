; sim65 harness for the DOS menu: Vestrix DOS at $07CB (placed by the test),
; this harness at $9C00, the keys to type at $A400 (up to 512 bytes, the
; count in `keys`), two drives whose sectors live in 128-byte units (a
; 256-byte sector takes an even unit and the next; tables of drive and sector number at
; $A600/$A700/$A800, data from $A900 over the OS's vector page $E4).
;   - CIOV and SIOV become JMPs to the CIO stand-in and the drives, WARMSV
;     to the end of the run with 'C' (the cartridge's warm start),
;   - the DOS's initialisation runs, then the harness goes through DOSVEC as
;     the OS does after a boot without a cartridge (or as BASIC's DOS),
;   - E: takes its input from the keys and writes each byte it is given as
;     'O' and the byte; when the keys are used up, the run ends:
;   - at the end 'E', the unit tables and units ($A600-$FEFF) and the memory
;     $0700-$9BFF go to standard output.
; APPMHI and $90 come from the header (the test's memory starts at $0200).
; The drives D1: and D2: answer 'S' (their status from the header), 'R',
; 'W', 'P', '!' and '"' (a format empties the drive); any other command gets
; a NAK (so the DOS keeps plain SIO), other devices and drives time out.

        .include "atari.inc"
        .include "sim65.inc"
        .macpack longbranch

zt      = $F0                   ; CIO: handler table, caller's buffer; drive: DCB buffer
zp      = $F2                   ; drive: the unit's data
zv      = $F6
zk      = $F8                   ; the next key

KEYS    = $A400
UDRIVE  = $A600                 ; per unit: drive (0 free, $FF second half)
USECLO  = $A700
USECHI  = $A800
UNITS   = $A900
NUNITS  = 170

        .segment "CODE"
        jmp     main
initad: .word   0               ; +3: the DOS's initialisation
dstat1: .byte   $10, $FF, $E0, 0 ; +5: D1:'s status reply (bit 5: 256-byte sectors)
dstat2: .byte   $10, $FF, $E0, 0 ; +9: D2:'s
maxsec1:.word   720             ; +13: sectors of D1:
maxsec2:.word   720             ; +15: sectors of D2:
keys:   .word   0               ; +17: bytes at KEYS
        .word   after_init      ; +19: where a start that does not return goes on
appmhi: .word   0               ; +21: APPMHI and BASIC's top of memory ($90),
basictop:.word  0               ; +23: for a cartridge's program in memory

main:
        sim65_start siov
        ldx     #1
:       lda     appmhi,x
        sta     APPMHI,x
        lda     basictop,x
        sta     $90,x
        dex
        bpl     :-
        lda     #$4C
        sta     CIOV
        sta     WARMSV
        lda     #<cio
        sta     CIOV+1
        lda     #>cio
        sta     CIOV+2
        lda     #<warm
        sta     WARMSV+1
        lda     #>warm
        sta     WARMSV+2
        ldx     #$70
@iocb:  lda     #$FF
        sta     ICHID,x
        txa
        sec
        sbc     #$10
        tax
        bcs     @iocb
        lda     #0                      ; IOCB 0 is E:, open as the OS leaves it
        sta     ICHID
        lda     #'E'
        sta     HATABS
        lda     #<edev
        sta     HATABS+1
        lda     #>edev
        sta     HATABS+2
        lda     #0
        sta     HATABS+3
        lda     #<KEYS
        sta     zk
        lda     #>KEYS
        sta     zk+1
        lda     #$07
        sta     MEMLO+1
        lda     #0
        sta     MEMLO
        jsr     callinit
after_init:
        ldx     #$FF
        txs
        jmp     (DOSVEC)

callinit:
        jmp     (initad)

; the cartridge's warm start: 'C', then the end
warm:   lda     #'C'
        jsr     out_byte
        ; falls through

finish: lda     #'E'
        jsr     out_byte
        lda     #<UDRIVE
        ldx     #>UDRIVE
        jsr     pushfd
        lda     #<($FF00 - UDRIVE)
        ldx     #>($FF00 - UDRIVE)
        jsr     $FFF7
        lda     #<$0700
        ldx     #>$0700
        jsr     pushfd
        lda     #<($9C00 - $0700)
        ldx     #>($9C00 - $0700)
        jsr     $FFF7
        lda     #0
        ldx     #0
        jmp     $FFF9

; ---------------------------------------------------------------------------
; E: the keys in, every byte out

edev:   .word   eok-1, eok-1, eget-1, eput-1, eok-1, eok-1
eok:    ldy     #1
        rts
eget:   lda     zk
        sec
        sbc     #<KEYS
        tax
        lda     zk+1
        sbc     #>KEYS
        cmp     keys+1
        bcc     @have
        cpx     keys
        bcc     @have
        jmp     finish
@have:  ldy     #0
        lda     (zk),y
        inc     zk
        bne     :+
        inc     zk+1
:       ldy     #1
        rts
eput:   pha
        lda     #'O'
        jsr     out_byte
        pla
        pha
        jsr     out_byte
        pla
        ldy     #1
        rts

        .include "cio_standin.inc"

; ---------------------------------------------------------------------------
; The drives

siov:
        lda     DDEVIC
        cmp     #$31
        bne     @timeout
        lda     DUNIT
        beq     @timeout
        cmp     #3
        bcs     @timeout
        sta     unit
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
        beq     @format
        cmp     #'"'
        beq     @format
        ldy     #139
        jne     @end
@timeout:
        ldy     #138
        jne     @end
@status:
        ldx     #3
        lda     unit
        cmp     #1
        beq     :+
        ldx     #7
:       ldy     #3
:       lda     dstat1,x
        sta     (zt),y
        dex
        dey
        bpl     :-
        jmp     @ok
@format:
        lda     DSTATS
        cmp     #$40
        jne     @error
        ldx     #0
@fl:    lda     UDRIVE,x                ; the drive's units (and their halves) free
        cmp     unit
        bne     @fn
        lda     #0
        sta     UDRIVE,x
        lda     UDRIVE+1,x
        cmp     #$FF
        bne     @fn
        lda     #0
        sta     UDRIVE+1,x
@fn:    inx
        cpx     #NUNITS
        bcc     @fl
        ldy     #0
        ldx     DBYTLO
        lda     #$FF                    ; no bad sectors
:       sta     (zt),y
        iny
        dex
        bne     :-
        jmp     @ok
@read:  jsr     range
        jcs     @error
        lda     DSTATS
        cmp     #$40
        jne     @error
        jsr     find
        bcs     @zero
        jsr     unit_at
        ldy     #0
        ldx     DBYTLO
@rd:    lda     (zp),y
        sta     (zt),y
        iny
        dex
        bne     @rd
        jeq     @ok
@zero:  ldy     #0
        ldx     DBYTLO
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
        jsr     take
        bcs     @error
@have:  jsr     unit_at
        ldy     #0
        ldx     DBYTLO
@wr:    lda     (zt),y
        sta     (zp),y
        iny
        dex
        bne     @wr
@ok:    ldy     #1
        bne     @end
@error: ldy     #144
@end:   sty     DSTATS
        rts

; carry set when DAUX is no sector of the unit's disk or DBYT not its
; sector length (128 for 1-3)
range:
        lda     DAUX1
        ora     DAUX2
        beq     @bad
        ldx     #0
        lda     unit
        cmp     #1
        beq     :+
        ldx     #2
:       lda     maxsec1,x
        cmp     DAUX1
        lda     maxsec1+1,x
        sbc     DAUX2
        bcc     @bad
        jsr     length
        cmp     DBYTLO
        bne     @bad
        lda     DBYTHI
        cpy     #0
        beq     :+
        cmp     #1
        bne     @bad
        clc
        rts
:       cmp     #0
        bne     @bad
        clc
        rts
@bad:   sec
        rts

; The sector length of DAUX on the unit: A = low byte, Y = 1 for 256 bytes.
length:
        ldy     #0
        lda     DAUX2
        bne     :+
        lda     DAUX1
        cmp     #4
        bcc     @short
:       ldx     #0
        lda     unit
        cmp     #1
        beq     :+
        ldx     #4
:       lda     dstat1,x
        and     #$20
        beq     @short
        iny
        lda     #0
        rts
@short: lda     #128
        rts

; X := the unit of sector DAUX of the drive, carry clear; set when none
find:
        ldx     #0
@l:     lda     UDRIVE,x
        cmp     unit
        bne     @n
        lda     USECLO,x
        cmp     DAUX1
        bne     @n
        lda     USECHI,x
        cmp     DAUX2
        beq     @f
@n:     inx
        cpx     #NUNITS
        bcc     @l
        sec
        rts
@f:     clc
        rts

; X := free units for sector DAUX (two in a row for 256 bytes), taken;
; carry set when there are none
take:
        ldx     #0
@l:     lda     UDRIVE,x
        bne     @n
        lda     DBYTHI
        beq     @got
        txa                             ; a page of its own: even units only
        lsr     a
        bcs     @n
        lda     UDRIVE+1,x
        bne     @n
        cpx     #NUNITS - 1
        bcs     @none
        lda     #$FF
        sta     UDRIVE+1,x
@got:   lda     unit
        sta     UDRIVE,x
        lda     DAUX1
        sta     USECLO,x
        lda     DAUX2
        sta     USECHI,x
        clc
        rts
@n:     inx
        cpx     #NUNITS
        bcc     @l
@none:  sec
        rts

; zp := the data of unit X: 128 bytes each from UNITS, over the page $E4
unit_at:
        txa
        lsr     a
        php                             ; carry: the second half of a page
        clc
        adc     #>UNITS
        cmp     #>CIOV
        bcc     :+
        adc     #0                      ; carry set: one page on
:       sta     zp+1
        lda     #0
        plp
        bcc     :+
        lda     #128
:       sta     zp
        rts

; writes A to standard output
out_byte:
        sta     obyte
        lda     #<obyte
        ldx     #>obyte
        jsr     pushfd
        lda     #1
        ldx     #0
        jmp     $FFF7

; pushes fd 1 and the address X/A for write()
pushfd: sim65_push_fd1
        rts
pushax: sim65_pushax

unit:   .byte   0
obyte:  .byte   0
