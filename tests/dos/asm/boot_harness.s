; sim65 harness for the boot records: plays the OS part of a disk boot.
; The test places a boot record at its load address and the disk's sectors
; in 256-byte slots from $8000, then runs this code, which
;   - puts a JMP to its own SIO stand-in at SIOV,
;   - calls the record's continuation (load address + 6),
;   - writes memory $0600-$1FFF to standard output,
;   - exits with 0 when the continuation returned carry clear, 1 otherwise.
; The SIO stand-in serves 'R' and the loader-sector command of drive 1 from
; the slots: sector n is slot n - slotbase; anything else, and a slot not
; marked present, is refused (139).

        .include "atari.inc"
        .include "sim65.inc"

zsrc    = $F0
zdst    = $F2
SLOTS   = $80                   ; page of slot 0
PRESENT = $7F00                 ; one byte per slot: non-zero if the sector exists
NSLOTS  = $60
DUMP_FROM = $0600
DUMP_LEN  = $1A00

        .segment "CODE"
        jmp     main
recaddr: .word  0               ; set by the test: the record's load address
slotbase:.word  0               ; set by the test: sector number of slot 0

main:
        ldx     #$FF
        txs
        lda     #$4C
        sta     SIOV
        lda     #<siov
        sta     SIOV+1
        lda     #>siov
        sta     SIOV+2
        lda     recaddr
        clc
        adc     #6
        sta     cont+1
        lda     recaddr+1
        adc     #0
        sta     cont+2
cont:   jsr     $FFFF
        lda     #0
        rol     a
        pha
        ; write(1, DUMP_FROM, DUMP_LEN)
        lda     #<$F000
        sta     zsp
        lda     #>$F000
        sta     zsp+1
        lda     #1
        ldx     #0
        jsr     pushax
        lda     #<DUMP_FROM
        ldx     #>DUMP_FROM
        jsr     pushax
        lda     #<DUMP_LEN
        ldx     #>DUMP_LEN
        jsr     $FFF7
        pla
        jmp     $FFF9

pushax: sim65_pushax

siov:
        lda     DDEVIC
        cmp     #$31
        bne     refuse
        lda     DUNIT
        cmp     #1
        bne     refuse
        lda     DCOMND
        cmp     #'R'
        beq     @read
        cmp     #$6D
        bne     refuse
@read:
        lda     DSTATS
        cmp     #$40
        bne     refuse
        lda     DAUX1
        sec
        sbc     slotbase
        tax
        lda     DAUX2
        sbc     slotbase+1
        bne     refuse
        cpx     #NSLOTS
        bcs     refuse
        lda     PRESENT,x
        beq     refuse
        txa
        clc
        adc     #SLOTS
        sta     zsrc+1
        lda     #0
        sta     zsrc
        lda     DBUFLO
        sta     zdst
        lda     DBUFHI
        sta     zdst+1
        ; 128 or 256 bytes
        lda     DBYTLO
        ldx     DBYTHI
        beq     @short
        cpx     #1
        bne     refuse
        cmp     #0
        bne     refuse
        ldy     #0
@copy256:
        lda     (zsrc),y
        sta     (zdst),y
        iny
        bne     @copy256
        beq     @ok
@short:
        cmp     #128
        bne     refuse
        ldy     #127
@copy128:
        lda     (zsrc),y
        sta     (zdst),y
        dey
        bpl     @copy128
@ok:
        ldy     #1
        sty     DSTATS
        rts
refuse:
        ldy     #139
        sty     DSTATS
        rts
