; Boot record that loads the Vestrix main program from the DOS file
; VESTRIX.SYS.  The host patches the file's first sector and the disk layout
; (bytes 9 to 14) and, for the 4.04 records, byte 15: 1 starts the menu with
; long names shown, 0 without.
;
; VARIANT: 0 = 4.03, 1 = 4.03 HS (high-speed routine switched on at start),
; 2 = 4.04, 3 = 4.04R (as 4.04, and RESET returns to the menu after a started
; program).
;
; The file is a memory image for MAIN_START, which covers this record, so
; the loader first copies itself to page 6.  The OS then calls the
; initialisation address of the header, an entry of the loaded program.

        .include "atari.inc"
        .include "vestrix.inc"

PAGE6   = $0600
zptr    = $43
zsec    = $45

        .if VARIANT < 2
INITADR = MAIN_GATE_403
        .else
INITADR = MAIN_GATE_404
        .endif

        .segment "CODE"
start:
        .byte   0, 3
        .word   start, INITADR
        jmp     cont
first:  .word   0               ; 9: first sector of VESTRIX.SYS (patched)
linkofs:.byte   $7D             ; 11: offset of the link bytes (patched)
mask:   .byte   3               ; 12: mask of the link's high byte (patched)
seclen: .byte   $80, 0          ; 13: sector length (patched)
        .if VARIANT >= 2
names:  .byte   1               ; 15: long names at start (patched)
        .else
names:  .byte   0               ; 15: this record always starts without them
        .endif
        .if VARIANT = 1
options:.byte   OPT_HIGH_SPEED
        .elseif VARIANT = 3
options:.byte   OPT_RESET_MENU
        .else
options:.byte   0
        .endif

cont:
        ldx     #0
@copy:
        lda     loader_image,x
        sta     PAGE6,x
        inx
        cpx     #loader_end - loader
        bne     @copy
        ; take the patched values along before the file overwrites them
        ldx     #7
@vars:
        lda     first,x
        sta     p6vars,x
        dex
        bpl     @vars
        jmp     loader

loader_image:
        .org    PAGE6
loader:
        lda     #<MAIN_START
        sta     zptr
        lda     #>MAIN_START
        sta     zptr+1
        lda     p6first+1
        ldx     p6first
@next:
        sta     zsec+1
        stx     zsec
        ora     zsec
        beq     @done
        lda     #$31
        sta     DDEVIC
        lda     #1
        sta     DUNIT
        lda     #'R'
        sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     #7
        sta     DTIMLO
        lda     zptr
        sta     DBUFLO
        lda     zptr+1
        sta     DBUFHI
        lda     p6seclen
        sta     DBYTLO
        lda     p6seclen+1
        sta     DBYTHI
        lda     zsec
        sta     DAUX1
        lda     zsec+1
        sta     DAUX2
        jsr     SIOV
        bmi     @failed
        ldy     p6linkofs
        lda     (zptr),y
        and     p6mask
        pha
        iny
        lda     (zptr),y
        tax
        ; the next sector's data overwrites this one's link bytes
        lda     zptr
        clc
        adc     p6linkofs
        sta     zptr
        bcc     @same
        inc     zptr+1
@same:
        pla
        jmp     @next
@done:
        ; hand the start options to the program
        lda     p6names
        and     #OPT_LONG_NAMES
        ora     p6options
        sta     MAIN_OPTIONS
        clc
        rts
@failed:
        sec
        rts
p6vars:
p6first:   .word 0
p6linkofs: .byte 0
p6mask:    .byte 0
p6seclen:  .word 0
p6names:   .byte 0
p6options: .byte 0
loader_end:
        .reloc

        .assert * - start <= 384, error, "boot record too long"
        .res    384 - (* - start), 0
