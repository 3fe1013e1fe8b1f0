; Relocatable polled SIO routine, a drop-in for SIOV that talks at any POKEY
; divisor (the drive's speed byte, or $28 for the standard rate).
;
; Layout seen by callers (offsets from the load address):
;   +0  JMP entry     call with the DCB at $0300 set up as for SIOV;
;                     returns the status in Y and DSTATS, N set on error
;   +3  divisor       POKEY divisor for every frame of the transfer
;
; The server hands this code out relocated: every absolute self reference is
; a 16-bit word listed in the relocation table, which the build derives by
; linking this file at two origins.  Interrupts and NMIs are off during a
; transfer so that the one-byte SERIN latch cannot overrun; timeouts are
; counted in polling loops for the same reason.

        .include "atari.inc"

CODE_SIZE = 545

; zero page of the OS serial code, free while this routine replaces SIOV
zstatus   = $30
zchksum   = $31
zbuf      = $32         ; 2 bytes, buffer pointer
zcount    = $34         ; 2 bytes, bytes left in the data frame
zdevtry   = $36
zcmdtry   = $37
ztimeout  = $38
zirq      = $39
zsave     = $3A
zdelay    = $3B

        .segment "CODE"
start:
        jmp     entry
divisor:
        .byte   $28

entry:
        php
        sei
        lda     #0
        sta     NMIEN
        lda     #1
        sta     zdevtry                 ; device retries after the first round
        ; the command frame, as the OS keeps it
        ldx     DUNIT
        dex
        txa
        clc
        adc     DDEVIC
        sta     CDEVIC
        lda     DCOMND
        sta     CCOMND
        lda     DAUX1
        sta     CAUX1
        lda     DAUX2
        sta     CAUX2

@round:
        lda     #13
        sta     zcmdtry
@attempt:
        jsr     pokey_setup
        ; assert COMMAND, give the device time to notice, send the frame
        lda     #$34
        sta     PBCTL
        ldx     #3                      ; about 1.1 ms before the first byte
        jsr     delay
        lda     #<CDEVIC
        sta     zbuf
        lda     #>CDEVIC
        sta     zbuf+1
        lda     #3                      ; four bytes; the checksum is added
        sta     zcount
        lda     #0
        sta     zcount+1
        jsr     send_frame
        jsr     receive_mode
        ldx     #2                      ; COMMAND stays low a little after the frame
        jsr     delay
        lda     #$3C
        sta     PBCTL
        jsr     recv_short
        bcs     @cmd_timeout
        cmp     #'A'
        beq     @acked
        lda     #139                    ; NAK or garbage
        bne     @cmd_failed
@cmd_timeout:
        lda     #138
@cmd_failed:
        sta     zstatus
        dec     zcmdtry
        bpl     @attempt
        bmi     @round_failed

@acked:
        bit     DSTATS
        bpl     @no_write
        ; write: the data frame follows the ACK after a gap of over 1 ms
        ldx     #3
        jsr     delay
        jsr     pokey_setup
        jsr     set_data_frame
        jsr     send_frame
        jsr     receive_mode
        jsr     recv_short
        bcs     @cmd_timeout
        cmp     #'A'
        bne     @data_nak
@no_write:
        lda     DTIMLO
        sta     ztimeout
        jsr     recv_byte
        bcs     @cmd_timeout
        ldx     #1                      ; success
        cmp     #'C'
        beq     @completed
        cmp     #'A'                    ; accepted where COMPLETE belongs, as the OS does
        beq     @completed
        ldx     #144
        cmp     #'E'
        bne     @bad_reply
@completed:
        stx     zstatus
        bit     DSTATS
        bvc     @check
        ; read: the data frame and its checksum
        jsr     set_data_frame
        jsr     recv_frame
        bcc     @check
        ldx     zstatus                 ; keep ERROR as the first fault
        cpx     #1
        bne     @check
        sta     zstatus
@check:
        lda     zstatus
        cmp     #1
        beq     @done
@round_failed:
        dec     zdevtry
        bmi     @done
        jmp     @round
@data_nak:
        lda     #139
        .byte   $2C                     ; BIT abs: skips the next load
@bad_reply:
        lda     #144
        sta     zstatus
        bne     @round_failed

@done:
        lda     #$3C
        sta     PBCTL
        lda     SSKCTL
        sta     SKCTL
        lda     #0
        sta     AUDCTL
        sta     AUDC3
        sta     AUDC4
        lda     POKMSK
        sta     IRQEN
        lda     #$40
        sta     NMIEN
        plp
        ldy     zstatus
        sty     DSTATS
        rts

; buffer and length from the DCB
set_data_frame:
        lda     DBUFLO
        sta     zbuf
        lda     DBUFHI
        sta     zbuf+1
        lda     DBYTLO
        sec
        sbc     #1
        sta     zcount
        lda     DBYTHI
        sbc     #0
        sta     zcount+1
        rts

; POKEY rate and transmit mode
pokey_setup:
        lda     divisor
        sta     AUDF3
        lda     #0
        sta     AUDF4
        lda     #$28
        sta     AUDCTL
        lda     #$A0
        sta     AUDC3
        sta     AUDC4
        lda     SSKCTL
        and     #$07
        ora     #$20
        sta     SKCTL
        sta     SKRES
        sta     STIMER
        lda     #$18                    ; output needed and output complete
        sta     zirq
        sta     IRQEN
        rts

receive_mode:
        lda     SSKCTL
        and     #$07
        ora     #$10
        sta     SKCTL
        sta     SKRES
        lda     #0
        sta     IRQEN
        lda     #$20
        sta     zirq
        sta     IRQEN
        rts

; sends zcount+1 bytes from (zbuf) and their checksum
send_frame:
        lda     #0
        sta     zchksum
        ldy     #0
@next:
        lda     (zbuf),y
        jsr     add_checksum
        lda     (zbuf),y
        jsr     send_byte
        jsr     advance
        bcc     @next
        lda     zchksum
        jsr     send_byte
@drain:
        lda     IRQST
        and     #$08
        bne     @drain
        rts

send_byte:
        sta     SEROUT
@wait:
        lda     IRQST
        and     #$10
        bne     @wait
        lda     #$08
        sta     IRQEN
        lda     #$18
        sta     IRQEN
        rts

add_checksum:
        clc
        adc     zchksum
        adc     #0
        sta     zchksum
        rts

; receives zcount+1 bytes to (zbuf) and checks the checksum; C set and A =
; status on failure
recv_frame:
        lda     #0
        sta     zchksum
@next:
        jsr     recv_short
        bcs     @timeout
        ldy     #0
        sta     (zbuf),y
        jsr     add_checksum
        jsr     advance
        bcc     @next
        jsr     recv_short
        bcs     @timeout
        cmp     zchksum
        bne     @badsum
        clc
        rts
@badsum:
        lda     #143
        sec
        rts
@timeout:
        lda     #138                    ; C is still set
        rts

; one byte within ztimeout units of about half a second (recv_short: one
; unit); C set on timeout
recv_short:
        lda     #1
        sta     ztimeout
recv_byte:
        ldx     #0
        ldy     #0
@wait:
        lda     IRQST
        and     #$20
        beq     @got
        dex
        bne     @wait
        dey
        bne     @wait
        dec     ztimeout
        bne     @wait
        sec
        rts
@got:
        lda     #0
        sta     IRQEN
        lda     zirq
        sta     IRQEN
        sta     SKRES                   ; framing faults show in the checksum
        lda     SERIN
        clc
        rts

; next buffer byte; C set when the frame is done
advance:
        inc     zbuf
        bne     @nowrap
        inc     zbuf+1
@nowrap:
        lda     zcount
        bne     @declo
        lda     zcount+1
        beq     @end
        dec     zcount+1
@declo:
        dec     zcount
        clc
        rts
@end:
        sec
        rts

; about X times 0.36 ms (longer while the screen takes cycles)
delay:
        ldy     #128
@loop:
        dey
        bne     @loop
        dex
        bne     delay
        rts

reloc_padding:
; harmless words that point into the routine, so that the table always has
; the same number of entries whatever the code above needs
PAD_WORDS = 1
        .repeat PAD_WORDS
        .word   start
        .endrepeat
        .assert * - start <= CODE_SIZE, error, "high-speed routine too long"
        .res    CODE_SIZE - (* - start), 0
