; A stand-in DOS.SYS for trying the DOS boot records: a memory image from
; $07CB whose initialisation entry (INITADR: $1540 for the DOS 2 family,
; $07E0 for MyDOS) points DOSVEC at code that prints a line and waits.
        .include "atari.inc"

        .segment "CODE"
base:
        .res    INITADR - $07CB, $EA
init:
        lda     #<run
        sta     DOSVEC
        lda     #>run
        sta     DOSVEC+1
        rts
run:
        ldx     #0
        lda     #9
        sta     ICCOM,x
        lda     #<msg
        sta     ICBAL,x
        lda     #>msg
        sta     ICBAL+1,x
        lda     #40
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        jsr     CIOV
@wait:  jmp     @wait
        ; the text lies several sectors on, so a broken chain shows
        .res    3000, $AA
msg:    .byte   "DOS FILE STARTED THROUGH ITS INIT", EOL
