; Test program for the loader: an init segment marks that INITAD was called,
; the run segment prints a line naming the result and waits.
        .include "atari.inc"
INITMARK = $06FF                ; outside the file: set only by the init call

        .segment "INIT"
init:
        .export init
        lda     #'Y'
        sta     INITMARK
        rts

        .segment "MAIN"
start:
        .export start
        ldx     #'N'
        lda     INITMARK
        cmp     #'Y'
        bne     @noinit
        tax
@noinit:
        stx     msg_init
        ldx     #0
        lda     #9                      ; PUT RECORD
        sta     ICCOM,x
        lda     #<msg
        sta     ICBAL,x
        lda     #>msg
        sta     ICBAL+1,x
        lda     #60
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        jsr     CIOV
@forever:
        jmp     @forever
msg:    .byte   "HELLO FROM A LOAD FILE, INIT CALLED: "
msg_init: .byte "?", EOL

        .segment "FILL"
        .ifdef BIG
        .res    20000, $55
        .endif
