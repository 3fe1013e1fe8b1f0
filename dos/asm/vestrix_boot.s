; Boot sectors of the Vestrix loader.  The OS loads the first two sectors to
; $4000; the continuation fetches the 44 sectors of the main program from the
; boot drive with the loader-sector command and the initialisation address
; hands over to it.  The third sector is written to disk but not loaded.

        .include "atari.inc"
        .include "vestrix.inc"

zptr    = $43

        .segment "CODE"
start:
        .byte   0, 2
        .word   start, init
        jmp     cont
        .byte   "Vestrix"

        .res    $3E - (* - start), 0
        .assert * - start = $3E, error, "init entry misplaced"
init:
        lda     #OPT_LONG_NAMES
        sta     MAIN_OPTIONS
        jmp     MAIN_GATE_404


cont:
        lda     #<MAIN_START
        sta     DBUFLO
        lda     #>MAIN_START
        sta     DBUFHI
        lda     #1
        sta     DAUX1
        lda     #0
        sta     DAUX2
@next:
        lda     #$31
        sta     DDEVIC
        lda     #1
        sta     DUNIT
        lda     #CMD_LOADER_SECTOR
        sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     #7
        sta     DTIMLO
        lda     #128
        sta     DBYTLO
        lda     #0
        sta     DBYTHI
        jsr     SIOV
        bmi     @failed
        lda     DBUFLO
        eor     #$80
        sta     DBUFLO
        bmi     @samepage
        inc     DBUFHI
@samepage:
        inc     DAUX1
        lda     DAUX1
        cmp     #MAIN_SECTORS + 1
        bne     @next
        clc
        rts
@failed:
        sec
        rts
        .assert * - start <= BOOT_CODE_BYTES, error, "the menu's format keeps only BOOT_CODE_BYTES of the boot code"

        .res    256 - (* - start), 0
; third sector: not loaded by the OS
text:
        .byte   "Vestrix boot loader: the menu comes from the drive (command $6D)"
        .assert * - text <= BOOT_TEXT_BYTES, error, "the menu's format keeps only BOOT_TEXT_BYTES of the text"
        .res    384 - (* - start), 0
