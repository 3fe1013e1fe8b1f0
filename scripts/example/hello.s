; HELLO.XEX of the example disk: an Atari executable that prints a greeting
; through the screen editor and waits. The file starts with the $FFFF header;
; its second segment sets the run address.
ICCOM   = $0342
ICBAL   = $0344
ICBLL   = $0348
CIOV    = $E456
PUTCHR  = 11                    ; put characters: the whole buffer, ends of line included
EOL     = $9B

        .segment "EXE"
        .word   $FFFF
        .word   start, last
        .org    $3000
start:  ldx     #0              ; IOCB 0, the screen editor
        lda     #PUTCHR
        sta     ICCOM,x
        lda     #<text
        sta     ICBAL,x
        lda     #>text
        sta     ICBAL+1,x
        lda     #<(textend - text)
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        jsr     CIOV
wait:   jmp     wait
text:   .byte   EOL, "Hello from the Morvanix drivehost!", EOL
        .byte   "This disk is served over NetSIO.", EOL
textend:
last    = * - 1
        .reloc
        .word   $02E0, $02E1
        .word   start
