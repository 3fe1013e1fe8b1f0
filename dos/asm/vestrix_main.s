; Vestrix main program (placeholder entry while the menu is built).
        .include "atari.inc"
        .include "vestrix.inc"

        .segment "CODE"
        jmp     cold
options:.byte   0
cold:
        lda     #$7D
        rts

        .segment "GATE"
        nop
        jmp     cold

        .segment "CODE2"
        .assert * <= HISIO_ADDR, error, "main program overlaps the high-speed routine"
