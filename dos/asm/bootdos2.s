; Boot record for the DOS 2 family: three sectors at $0700 that load the
; DOS file (DOS.SYS) by its sector chain straight to $07CB and leave the
; start to the DOS's own initialisation vector in the header.
;
; BOOTTYPE selects the variant (1 DOS 2.0, 2 DOS 2.5, 3 MyDOS 4.53,
; 4 TurboDOS 2.1, 5 TurboDOS 2.1 HS, 6 Vestrix DOS).  Vestrix DOS reads
; its file like the MyDOS variant (sector size, link offset and mask are
; patched) and is entered at the first byte of its file.  The host patches the fields that name
; the DOS file's first sector and the disk's sector layout; the offsets used
; here are fixed because the host writes them.
;
; Sectors are read directly into their final place, each one overwriting the
; three link bytes of the one before (the DOS file's sectors are full), so
; everything the loader needs must lie below $07CB.

        .include "atari.inc"

LOADADR  = $07CB
zptr     = $43                  ; FMS zero page, free while booting
zsec     = $45
zstep    = $47

MYDOSLIKE = BOOTTYPE = 3 .or BOOTTYPE = 6
        .if BOOTTYPE = 3
INITADR  = $07E0
FLAGS    = 'M'
        .elseif BOOTTYPE = 6
INITADR  = LOADADR
FLAGS    = 0
        .else
INITADR  = $1540
FLAGS    = 0
        .endif

        .segment "CODE"
start:
        .byte   FLAGS, 3
        .word   start, INITADR
        jmp     cont
; fields the DOS reads from the resident boot record
        .byte   3               ; 9: open files
        .byte   3               ; 10: drives D1: and D2:
        .if BOOTTYPE = 5
        .byte   1               ; 11: this DOS may use the high-speed rate
        .else
        .byte   0               ; 11
        .endif
        .word   $1A7C           ; 12: sector buffer base
        .if MYDOSLIKE
units:  .byte   1               ; 14: sector size in 128-byte units (patched)
        .else
        .byte   1               ; 14: DOS file present
        .endif
first:  .word   4               ; 15: first sector of the DOS file (patched)
linkofs:.byte   $7D             ; 17: offset of the link bytes (patched, MyDOS)
        .word   LOADADR         ; 18: where the DOS file goes

cont:   ; offset 20
        .if MYDOSLIKE
        jsr     setup_mydos
        .else
        lda     #>LOADADR
        sta     zptr+1
        lda     #<LOADADR
        sta     zptr
        .endif
        .if BOOTTYPE = 4 .or BOOTTYPE = 5
        .res    32 - (* - start), $EA
        .assert * - start = 32, error, "sector operand misplaced"
        lda     #>4             ; 33: high byte of the first sector (patched)
        ldx     #<4             ; 35: low byte (patched)
        .else
        lda     first+1
        ldx     first
        .endif
next:
        sta     zsec+1
        stx     zsec
        ora     zsec
        beq     done            ; link 0: the file is complete
        jsr     read_sector
        bmi     failed
        ldy     linkofs
        lda     (zptr),y
        .if MYDOSLIKE
        .res    51 - (* - start), $EA
        .assert * - start = 51, error, "link mask misplaced"
        and     #3              ; 52: link mask, $FF without file numbers (patched)
        .else
        and     #3
        .endif
        pha
        iny
        lda     (zptr),y
        tax
        lda     zptr
        clc
        .if MYDOSLIKE
        adc     zstep
        .else
        adc     #$7D
        .endif
        sta     zptr
        bcc     @same
        inc     zptr+1
@same:
        pla
        jmp     next
done:
        clc
        rts
failed:
        sec
        rts

read_sector:
        lda     #$31
        sta     DDEVIC
        lda     #1
        sta     DUNIT
        lda     #'R'
        sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     zptr
        sta     DBUFLO
        lda     zptr+1
        sta     DBUFHI
        lda     #7
        sta     DTIMLO
        .if .not MYDOSLIKE
        lda     #$80
        sta     DBYTLO
        lda     #0
        sta     DBYTHI
        .endif
        lda     zsec
        sta     DAUX1
        lda     zsec+1
        sta     DAUX2
        jmp     SIOV

        .if BOOTTYPE = 1
        .byte   "DOS 2.0 boot"
        .elseif BOOTTYPE = 2
        .byte   "DOS 2.5 boot"
        .elseif BOOTTYPE = 3
        .byte   "MyDOS 4.53 boot"
        .elseif BOOTTYPE = 6
        .byte   "Vestrix DOS boot"
        .elseif BOOTTYPE = 4
        .byte   "TurboDOS 2.1 boot"
        .else
        .byte   "TurboDOS 2.1 HS boot"
        .endif
        .assert * <= LOADADR, error, "loader overlaps the DOS file"

        .if MYDOSLIKE
; runs once before the first read: it lies where the DOS file will land
        .res    187 - (* - start), 0
setup_mydos:
        lda     #>LOADADR
        sta     zptr+1
        lda     #<LOADADR
        sta     zptr
        .assert * - start = 195, error, "unit operand misplaced"
        lda     #1              ; 196: sector size in 128-byte units (patched)
        lsr     a
        sta     DBYTHI
        lda     #0
        ror     a
        sta     DBYTLO
        lda     step_copy
        sta     zstep
        rts
        .res    368 - (* - start), 0
step_copy:
        .byte   $7D             ; 368: data bytes per sector (patched)
        .endif

        .assert * - start <= 384, error, "boot record too long"
        .res    384 - (* - start), 0
