; Vestrix main program: a file menu for the boot disk (drive 1).
;
; It lists the DOS 2.x / MyDOS directory (128- and 256-byte sectors, MyDOS
; sub-directories, DOS 2.5 high-sector files), shows the long names of
; VESTNAME.TXT when they are switched on, starts binary load files and BASIC
; programs, formats the disk (with Vestrix DOS if asked), fetches the drive's
; high-speed routine and holds a console for the server's remote-control
; device.
;
; Memory: the program runs at $0700-$1CFF like a DOS; SECBUF and the fetched
; high-speed routine (inside the final zero run) stay resident below
; RESIDENT_END, which becomes MEMLO.  The menu's own tables live at $2000 and
; up and are given up as soon as a program is loaded; so is the DOS writer
; (segment DOSW, at DOSW_START), which is not part of the 44 sectors: the
; drive serves it after them and the menu fetches it for each format with
; the DOS.

        .include "atari.inc"
        .include "vestrix.inc"
        .macpack longbranch

; menu work areas (free once a program is started)
DIRBUF   = $2000                ; 64 raw directory entries
NAMEPTR  = $2400                ; 64 words: long name of each entry, 0 = none
NAMEBUF  = $2480                ; VESTNAME.TXT, at most NAMEMAX bytes
NAMEMAX  = $0F00
LINEBUF  = $3400                ; console input line
VISIBLE  = $3480                ; directory slot of each listed entry

LIST_TOP  = 2                   ; first screen row of the list
LIST_ROWS = 18
MSG_ROW   = 21

; zero page: $80 up is free while no BASIC program runs (menu only);
; $43-$49 (the FMS's) is used by the resident parts
zptr     = $80
zptr2    = $82
zscr     = $84
ztmp     = $86
ztmp2    = $87
zrow     = $88
zslot    = $89
zcount   = $8A                  ; 2 bytes
rptr     = $43                  ; resident: load pointer
rend     = $45                  ; resident: segment end

A_UP      = $1C                 ; ATASCII of the keys
A_DOWN    = $1D
A_ESC     = $1B
A_BS      = $7E

        .segment "CODE"
        jmp     cold
options:.byte   0               ; MAIN_OPTIONS, set by the boot code
firsttime: .byte 1              ; the gate starts the menu once

; ---------------------------------------------------------------------------
; resident data
siovec:  .word  SIOV            ; SIO used for the boot disk
seclen:  .word  128
linkofs: .byte  125
fmask:   .byte  3               ; link high-byte mask of the open file
fnext:   .word  0
fpos:    .byte  0
fcnt:    .byte  0
dirsec:  .word  361             ; first sector of the current directory
basicrun:.byte  0
eorig:   .word  0               ; the E: handler table while a line is injected
injpos:  .byte  0
runline: .byte  "RUN ", '"', "D:"
runname: .res   16, 0

; ---------------------------------------------------------------------------
; the DOSINI work: keeps MEMLO and the D: handler after RESET
reset_init:
        lda     #<RESIDENT_END
        sta     MEMLO
        lda     #>RESIDENT_END
        sta     MEMLO+1
        jsr     install_d
        lda     options
        and     #OPT_RESET_MENU
        beq     @keep
        lda     #<menu_restart
        sta     DOSVEC
        lda     #>menu_restart
        sta     DOSVEC+1
@keep:
        rts

; ---------------------------------------------------------------------------
; resident SIO helpers
do_sio:
        jmp     (siovec)

; reads sector A/X (lo/hi) of drive 1 to SECBUF; N set on error
read_sector:
        sta     DAUX1
        stx     DAUX2
        lda     #'R'
        ldy     #$40
disk_cmd:
        jsr     disk_cmd_setup
        ; sectors 1 to 3 are always 128 bytes long
        lda     DAUX2
        bne     @full
        lda     DAUX1
        cmp     #4
        bcs     @full
        lda     #128
        sta     DBYTLO
        lda     #0
        sta     DBYTHI
        beq     @go
@full:
        lda     seclen
        sta     DBYTLO
        lda     seclen+1
        sta     DBYTHI
@go:
        jmp     do_sio

; file reader: A/X first sector, fmask set by the caller
file_open:
        sta     fnext
        stx     fnext+1
        lda     #0
        sta     fpos
        sta     fcnt
        rts

; next byte of the file in A, C clear; C set at the end (Y = 136) or on an
; I/O error (Y = status)
file_get:
        ldx     fpos
        cpx     fcnt
        bcc     @have
        lda     fnext
        ora     fnext+1
        beq     @eof
        lda     fnext
        ldx     fnext+1
        jsr     read_sector
        bmi     @err
        ldx     linkofs
        lda     SECBUF,x
        and     fmask
        sta     fnext+1
        lda     SECBUF+1,x
        sta     fnext
        lda     SECBUF+2,x
        cmp     linkofs                 ; a count beyond the data is garbage
        bcc     @countok
        beq     @countok
        lda     linkofs
@countok:
        sta     fcnt
        lda     #0
        sta     fpos
        jmp     file_get
@have:
        lda     SECBUF,x
        inc     fpos
        clc
        rts
@eof:
        ldy     #136
@err:
        sec
        rts

; ---------------------------------------------------------------------------
; binary load: the file is open; returns only on an error (Y = status)
run_binary:
        jsr     get_word
        jcs     @fail
        lda     rend
        and     rend+1
        cmp     #$FF
        jne     @notbin
        lda     #0
        sta     RUNAD
        sta     RUNAD+1
@segment:
        jsr     get_word
        bcc     @have_start
        cpy     #136
        jne     @fail
        jmp     @run
@have_start:
        lda     rend
        and     rend+1
        cmp     #$FF                    ; another $FFFF marker
        beq     @segment
        lda     rend
        sta     rptr
        lda     rend+1
        sta     rptr+1
        jsr     get_word
        jcs     @fail
        ; end before start, or a segment over the loader: refuse
        lda     rend
        cmp     rptr
        lda     rend+1
        sbc     rptr+1
        bcc     @notbin
        lda     rptr+1
        cmp     #>RESIDENT_END
        bcs     @placed
        lda     rend+1
        cmp     #>MAIN_START
        bcc     @placed
        ldy     #$A7                    ; marker: overlaps the loader
        sec
        rts
@placed:
        lda     RUNAD
        ora     RUNAD+1
        bne     @hasrun
        lda     rptr
        sta     RUNAD
        lda     rptr+1
        sta     RUNAD+1
@hasrun:
        lda     #<init_none
        sta     INITAD
        lda     #>init_none
        sta     INITAD+1
@copy:
        jsr     file_get
        bcs     @fail
        ldy     #0
        sta     (rptr),y
        lda     rptr
        cmp     rend
        bne     @step
        lda     rptr+1
        cmp     rend+1
        beq     @segdone
@step:
        inc     rptr
        bne     @copy
        inc     rptr+1
        bne     @copy
@segdone:
        lda     INITAD
        cmp     #<init_none
        bne     @init
        lda     INITAD+1
        cmp     #>init_none
        jeq     @segment
@init:
        jsr     call_init
        jmp     @segment
@run:
        lda     options
        and     #OPT_RESET_MENU
        bne     @go
        lda     RUNAD
        sta     DOSVEC
        lda     RUNAD+1
        sta     DOSVEC+1
@go:
        lda     #0
        sta     CRSINH
        jmp     (RUNAD)
@notbin:
        ldy     #$A8                    ; marker: not a load file
@fail:
        sec
        rts

call_init:
        jmp     (INITAD)
init_none:
        rts

; 16-bit little-endian word of the file into rend; C set on error/end
get_word:
        jsr     file_get
        bcs     @out
        sta     rend
        jsr     file_get
        bcs     @out
        sta     rend+1
@out:
        rts

; ---------------------------------------------------------------------------
; D: handler for BASIC: read-only access to files of the current directory

dtab:   .word   d_open-1, d_close-1, d_get-1, d_put-1, d_status-1, d_special-1
        jmp     d_init

install_d:
        ldx     #0
@find:
        lda     HATABS,x
        beq     @free
        cmp     #'D'
        beq     @free
        inx
        inx
        inx
        cpx     #36
        bcc     @find
        rts
@free:
        lda     #'D'
        sta     HATABS,x
        lda     #<dtab
        sta     HATABS+1,x
        lda     #>dtab
        sta     HATABS+2,x
d_init:
        rts

d_open:
        ldy     ICAX1Z
        cpy     #4
        bne     @nofunc
        jsr     find_by_name
        bcs     @out
        ldy     #1
@out:
        rts
@nofunc:
        ldy     #146
        rts

d_close:
d_status:
        ldy     #1
        rts

d_put:
d_special:
        ldy     #146
        rts

d_get:
        jsr     file_get
        bcs     @out
        ldy     #1
@out:
        rts

; opens the file named at (ICBALZ) ("Dn:NAME.EXT") in the current directory;
; C set and Y = 170 when it is not there
find_by_name:
        ; the 11-character name
        ldx     #10
        lda     #' '
@blank:
        sta     runname,x
        dex
        bpl     @blank
        ldy     #0
@colon:
        lda     (ICBALZ),y
        iny
        cmp     #':'
        beq     @name
        cpy     #3
        bcc     @colon
        ldy     #0
@name:
        ldx     #0
@namech:
        lda     (ICBALZ),y
        cmp     #'.'
        beq     @ext
        jsr     name_char
        bcs     @parsed
        cpx     #8
        bcs     @skip
        sta     runname,x
        inx
@skip:
        iny
        bne     @namech
@ext:
        iny
        ldx     #8
@extch:
        lda     (ICBALZ),y
        jsr     name_char
        bcs     @parsed
        cpx     #11
        bcs     @parsed
        sta     runname,x
        inx
        iny
        bne     @extch
@parsed:
        ; walk the directory sectors
        lda     #0
        sta     ztmp_r
@sector:
        lda     dirsec
        clc
        adc     ztmp_r
        pha
        lda     dirsec+1
        adc     #0
        tax
        pla
        jsr     read_sector
        bmi     @ioerr
        ldx     #0
@entry:
        lda     SECBUF,x
        beq     @missing
        bmi     @nextentry
        and     #$10                    ; sub-directories are not files
        bne     @nextentry
        stx     ztmp2_r
        ldy     #0
@cmp:
        lda     SECBUF+5,x
        cmp     runname,y
        bne     @differ
        inx
        iny
        cpy     #11
        bne     @cmp
        ldx     ztmp2_r
        jsr     open_entry_secbuf
        clc
        rts
@differ:
        ldx     ztmp2_r
@nextentry:
        txa
        clc
        adc     #16
        tax
        bpl     @entry                  ; 8 entries per sector
        inc     ztmp_r
        lda     ztmp_r
        cmp     #8
        bcc     @sector
@missing:
        ldy     #170
@ioerr:
        sec
        rts

; C set at the end of a name; upper-cases letters
name_char:
        cmp     #'a'
        bcc     @upper
        cmp     #'z'+1
        bcs     @upper
        and     #$DF
@upper:
        cmp     #'0'
        bcc     @end
        cmp     #'9'+1
        bcc     @ok
        cmp     #'A'
        bcc     @end
        cmp     #'Z'+1
        bcs     @end
@ok:
        clc
        rts
@end:
        sec
        rts

; opens the directory entry at SECBUF+X
open_entry_secbuf:
        lda     SECBUF,x
        jsr     mask_of_flag
        lda     SECBUF+3,x
        pha
        lda     SECBUF+4,x
        tax
        pla
        jmp     file_open

; flag byte in A -> fmask: files with 16-bit links (flag $04) carry no
; file number in the high link byte
mask_of_flag:
        and     #$04
        beq     @numbered
        lda     #$FF
        bne     @set
@numbered:
        lda     #3
@set:
        sta     fmask
        rts

ztmp_r:  .byte  0
ztmp2_r: .byte  0

; E: GET wrapper: hands BASIC one line, RUN "D:NAME.EXT", then restores E:
e_get:
        ldx     injpos
        inc     injpos
        lda     runline,x
        bne     @char
        ; done: the original table back, and this call goes to it
        ldx     #0
@find:
        lda     HATABS,x
        cmp     #'E'
        beq     @found
        inx
        inx
        inx
        bne     @find
@found:
        lda     eorig
        sta     HATABS+1,x
        lda     eorig+1
        sta     HATABS+2,x
        lda     #EOL
@char:
        ldy     #1
        rts
etab:   .res    16, 0

; Carry clear when a cartridge is at $A000: $BFFC = 0 and $BFFB not writable.
cart_present:
        lda     $BFFC
        bne     @no
        lda     $BFFB
        tax
        eor     #$FF
        sta     $BFFB
        cmp     $BFFB
        stx     $BFFB
        beq     @no
        clc
        rts
@no:    sec
        rts

; Vestrix DOS from the menu: DOS.SYS (open in the file reader) goes to
; DOSBUF, then a copier in page 6 moves it over this program to its place
; and starts it as its boot record does, then the cartridge (without one
; the DOS's own start through DOSVEC, which loads its menu).
DOSBUF  = $4000
DOSPAGES = $18                  ; more than DOS.SYS takes
start_dos:
        lda     selsec
        ldx     selsec+1
        jsr     file_open               ; from the start again
        lda     #<DOSBUF
        sta     zptr
        lda     #>DOSBUF
        sta     zptr+1
@read:  jsr     file_get
        bcs     @end
        ldy     #0
        sta     (zptr),y
        inc     zptr
        bne     @read
        inc     zptr+1
        lda     zptr+1
        cmp     #(>DOSBUF) + DOSPAGES
        bcc     @read
@bad:   ldx     #<msg_ioerror
        ldy     #>msg_ioerror
        jmp     message
@end:   cpy     #136
        bne     @bad
        ldx     #copier_end - copier - 1
@copy:  lda     copier,x
        sta     $0600,x
        dex
        bpl     @copy
        jsr     cart_present            ; none: the DOS's own start (its menu)
        bcc     :+
        lda     #DOSVEC
        sta     $0600 + copier_vec - copier
        lda     #0
        sta     $0600 + copier_vec - copier + 1
:
        jsr     close_keyboard
        jsr     clear_e
        jmp     $0600

; runs at $0600: branches only, no address of its own
        .export copier, copier_vec, copier_end ; the map names them for the 6502 tests
copier:
        lda     #<DOSBUF
        sta     zptr
        lda     #>DOSBUF
        sta     zptr+1
        lda     #<VXDOS_START
        sta     zptr2
        sta     DOSINI
        lda     #>VXDOS_START
        sta     zptr2+1
        sta     DOSINI+1
        ldx     #DOSPAGES
        ldy     #0
@move:  lda     (zptr),y
        sta     (zptr2),y
        iny
        bne     @move
        inc     zptr+1
        inc     zptr2+1
        dex
        bne     @move
        lda     #<WARMSV                ; BASIC's DOS: a warm start, the menu is gone
        sta     DOSVEC
        lda     #>WARMSV
        sta     DOSVEC+1
        jsr     VXDOS_START
        ldx     #$FF
        txs
        jmp     ($BFFA)                 ; the cartridge, or DOSVEC without one
copier_vec = * - 2
copier_end:

; the console's title (here, where the code below the gate leaves room)
txt_console:.byte $7D, "drivehost remote console", EOL
            .byte "press <break> to exit", EOL, 0
low_end:

        .segment "GATE"
; DOSINI of the DOS-file boot records ($1095 for 4.03, $1096 for 4.04)
        nop
gate:
        lda     firsttime
        beq     @reset
        lda     #0
        sta     firsttime
        jmp     cold
@reset:
        jmp     reset_init

        .segment "CODE"

; ---------------------------------------------------------------------------
; start
cold:
        lda     #0
        sta     COLDST
        lda     BOOTQ
        ora     #1
        sta     BOOTQ
        lda     #<gate
        sta     DOSINI
        lda     #>gate
        sta     DOSINI+1
        lda     #0
        sta     firsttime
        jsr     reset_init
        lda     #<menu_restart
        sta     DOSVEC
        lda     #>menu_restart
        sta     DOSVEC+1
        jsr     disk_density
        lda     options
        and     #OPT_HIGH_SPEED
        beq     menu_restart
        jsr     speed_on
menu_restart:
        ldx     #$FF
        txs
        jsr     open_keyboard
        jsr     top_directory

menu_loop:
        jsr     draw_all
@key:
        jsr     get_key
        cmp     #A_UP
        beq     @up
        cmp     #'-'
        beq     @up
        cmp     #A_DOWN
        beq     @down
        cmp     #'='
        beq     @down
        cmp     #EOL
        beq     @select
        cmp     #A_ESC
        beq     @parent
        cmp     #A_BS
        beq     @parent
        cmp     #'<'
        beq     @parent
        and     #$DF
        cmp     #'F'
        beq     @format
        cmp     #'N'
        beq     @names
        cmp     #'S'
        beq     @speed
        cmp     #'C'
        beq     @console
        bne     @key
@up:
        lda     cursel
        beq     @key
        dec     cursel
        jmp     menu_loop
@down:
        ldx     cursel
        inx
        cpx     nvisible
        bcs     @key
        stx     cursel
        jmp     menu_loop
@select:
        jsr     select_entry
        jmp     menu_loop
@parent:
        jsr     go_parent
        jmp     menu_loop
@format:
        jsr     format_disk
        jmp     menu_loop
@names:
        lda     options
        eor     #OPT_LONG_NAMES
        sta     options
        jmp     menu_loop
@speed:
        jsr     toggle_speed
        jmp     menu_loop
@console:
        jsr     remote_console
        jsr     open_keyboard
        jmp     menu_loop

; ---------------------------------------------------------------------------
; disk geometry from the drive status: bit 5 = 256-byte sectors; C set when
; the drive did not answer (128-byte sectors assumed), else SECBUF = status
disk_density:
        lda     #<128
        sta     seclen
        lda     #0
        sta     seclen+1
        lda     #125
        sta     linkofs
        jsr     status_cmd
        bmi     @failed
        lda     SECBUF
        and     #$20
        beq     @done
        lda     #0
        sta     seclen
        lda     #1
        sta     seclen+1
        lda     #253
        sta     linkofs
@done:
        clc
        rts
@failed:
        sec
        rts

status_cmd:
        lda     #0
        sta     DAUX1
        sta     DAUX2
        lda     #'S'
        ldy     #$40
        ldx     #4
        jsr     disk_cmd_setup
        jmp     SIOV

; DCB for drive 1 with SECBUF, command A, direction Y, X bytes (X kept)
disk_cmd_setup:
        sta     DCOMND
        sty     DSTATS
        stx     DBYTLO
        lda     #0
        sta     DBYTHI
        lda     #$31
        sta     DDEVIC
        lda     #1
        sta     DUNIT
        lda     #<SECBUF
        sta     DBUFLO
        lda     #>SECBUF
        sta     DBUFHI
        lda     #7
        sta     DTIMLO
        rts

; ---------------------------------------------------------------------------
; directory

load_directory:
        lda     #0
        sta     cursel
        sta     nvisible
        sta     namesfound
        ; the 8 directory sectors
        lda     #0
        sta     ztmp
@sector:
        lda     dirsec
        clc
        adc     ztmp
        pha
        lda     dirsec+1
        adc     #0
        tax
        pla
        jsr     read_sector
        php
        lda     ztmp
        lsr     a
        sta     zptr+1
        lda     #0
        ror     a
        sta     zptr
        lda     zptr+1
        clc
        adc     #>DIRBUF
        sta     zptr+1
        ldy     #127
        plp
        bpl     @copy
        ; unreadable: no entries from here on
        lda     #0
@clear:
        sta     (zptr),y
        dey
        bpl     @clear
        bmi     @copied
@copy:
        lda     SECBUF,y
        sta     (zptr),y
        dey
        bpl     @copy
@copied:
        inc     ztmp
        lda     ztmp
        cmp     #8
        bcc     @sector
        ; the listed entries
        lda     #0
        sta     zslot
@slot:
        jsr     slot_pointer
        ldy     #0
        lda     (zptr),y
        beq     @listed                 ; end of the directory
        bmi     @skip                   ; deleted
        jsr     is_hidden
        bcs     @skip
        ldx     nvisible
        lda     zslot
        sta     VISIBLE,x
        inc     nvisible
@skip:
        inc     zslot
        lda     zslot
        cmp     #64
        bcc     @slot
@listed:
        jmp     load_long_names


; zptr = DIRBUF + 16 * zslot
slot_pointer:
        lda     zslot
        asl     a
        asl     a
        asl     a
        asl     a
        sta     zptr
        lda     zslot
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        clc
        adc     #>DIRBUF
        sta     zptr+1
        rts

; C set for the loader's own files; remembers VESTNAME.TXT
is_hidden:
        ldx     #<name_vestrix
        lda     #>name_vestrix
        jsr     compare_name
        bcs     @hidden
        ldx     #<name_vestname
        lda     #>name_vestname
        jsr     compare_name
        bcc     @shown
        ldy     #0
        lda     (zptr),y
        sta     namesflag
        ldy     #3
        lda     (zptr),y
        sta     namessec
        iny
        lda     (zptr),y
        sta     namessec+1
        lda     #1
        sta     namesfound
        sec
@hidden:
        rts
@shown:
        clc
        rts

; C set when the entry at zptr is named by the 11 characters at A/X (hi/lo)
compare_name:
        stx     zptr2
        sta     zptr2+1
        ldy     #0
@c:
        tya
        pha
        clc
        adc     #5
        tay
        lda     (zptr),y
        sta     ztmp
        pla
        tay
        lda     (zptr2),y
        cmp     ztmp
        bne     @no
        iny
        cpy     #11
        bne     @c
        sec
        rts
@no:
        clc
        rts

; reads VESTNAME.TXT and points each entry at its long name
load_long_names:
        ldy     #0
        tya
@clr:
        sta     NAMEPTR,y
        iny
        cpy     #128
        bne     @clr
        sta     title
        sta     title+1
        lda     namesfound
        jeq     @none
        lda     namesflag
        jsr     mask_of_flag
        lda     namessec
        ldx     namessec+1
        jsr     file_open
        lda     #<NAMEBUF
        sta     zptr2
        lda     #>NAMEBUF
        sta     zptr2+1
        lda     #<NAMEMAX
        sta     zcount
        lda     #>NAMEMAX
        sta     zcount+1
@read:
        jsr     file_get
        bcs     @end
        ldy     #0
        sta     (zptr2),y
        inc     zptr2
        bne     @nc
        inc     zptr2+1
@nc:
        lda     zcount
        bne     @dec
        dec     zcount+1
        bmi     @end
@dec:
        dec     zcount
        jmp     @read
@end:
        ldy     #0
        lda     #EOL
        sta     (zptr2),y
        iny
        lda     #0
        sta     (zptr2),y
        ; the first line is the title
        lda     #<NAMEBUF
        sta     zptr2
        sta     title
        lda     #>NAMEBUF
        sta     zptr2+1
        sta     title+1
@line:
        jsr     next_line
        bcs     @none
        ; "NAME    EXT long name": find the entry with these 11 characters
        lda     #0
        sta     zslot
@try:
        jsr     slot_pointer
        ldy     #0
        lda     (zptr),y
        beq     @line
        ldy     #0
@cmp:
        lda     (zptr2),y
        sta     ztmp
        tya
        pha
        clc
        adc     #5
        tay
        lda     (zptr),y
        tax
        pla
        tay
        cpx     ztmp
        bne     @differ
        iny
        cpy     #11
        bne     @cmp
        ; found: the long name starts after the name and one blank
        lda     zslot
        asl     a
        tax
        lda     zptr2
        clc
        adc     #12
        sta     NAMEPTR,x
        lda     zptr2+1
        adc     #0
        sta     NAMEPTR+1,x
        jmp     @line
@differ:
        inc     zslot
        lda     zslot
        cmp     #64
        bcc     @try
        bcs     @line
@none:
        rts

; zptr2 to the start of the next line; C set at the end of the text
next_line:
        ldy     #0
@scan:
        lda     (zptr2),y
        beq     @end
        iny
        cmp     #EOL
        bne     @scan
        tya
        clc
        adc     zptr2
        sta     zptr2
        bcc     @chk
        inc     zptr2+1
@chk:
        ldy     #0
        lda     (zptr2),y
        beq     @end
        ; a line must hold at least the name and the blank
        ldy     #11
@len:
        dey
        bmi     @ok
        lda     (zptr2),y
        cmp     #EOL
        beq     next_line
        cmp     #0
        beq     @end
        bne     @len
@ok:
        clc
        rts
@end:
        sec
        rts

; ---------------------------------------------------------------------------
; actions

; the selected entry: a sub-directory is entered, a file started
select_entry:
        lda     nvisible
        bne     @some
        rts
@some:
        ldx     cursel
        lda     VISIBLE,x
        sta     zslot
        jsr     slot_pointer
        ldy     #0
        lda     (zptr),y
        and     #$10
        beq     @file
        ; MyDOS sub-directory
        ldx     depth
        cpx     #8
        bcs     @deep
        lda     dirsec
        sta     dirstack_lo,x
        lda     dirsec+1
        sta     dirstack_hi,x
        lda     cursel
        sta     selstack,x
        inc     depth
        ldy     #3
        lda     (zptr),y
        sta     dirsec
        iny
        lda     (zptr),y
        sta     dirsec+1
        jmp     load_directory
@deep:
        rts
@file:
        ; the name for BASIC's RUN line and the messages
        ldy     #5
        ldx     #0
@nm:
        lda     (zptr),y
        cmp     #' '
        beq     @nmsp
        sta     runname,x
        inx
@nmsp:
        iny
        cpy     #13
        bne     @nm
        lda     #'.'
        sta     runname,x
        inx
@ex:
        lda     (zptr),y
        cmp     #' '
        beq     @exsp
        sta     runname,x
        inx
@exsp:
        iny
        cpy     #16
        bne     @ex
        lda     #'"'
        sta     runname,x
        inx
        lda     #0
        sta     runname,x
        ; open it and look at the first two bytes
        ldy     #0
        lda     (zptr),y
        jsr     mask_of_flag
        ldy     #3
        lda     (zptr),y
        sta     selsec
        iny
        lda     (zptr),y
        sta     selsec+1
        tax
        lda     selsec
        jsr     file_open
        jsr     get_word
        bcs     @ioerror
        lda     rend
        and     rend+1
        cmp     #$FF
        beq     @binary
        lda     rend
        ora     rend+1
        beq     @basic
        ; Vestrix DOS's DOS.SYS: a JMP into page 7 first
        lda     rend
        cmp     #$4C
        bne     @unknown
        jsr     file_get
        bcs     @ioerror
        cmp     #>VXDOS_START
        bne     @unknown
        jmp     start_dos
@unknown:
        ldx     #<msg_unknown
        ldy     #>msg_unknown
        jmp     message
@ioerror:
        ldx     #<msg_ioerror
        ldy     #>msg_ioerror
        jmp     message
@basic:
        jmp     run_basic
@binary:
        lda     selsec
        ldx     selsec+1
        jsr     file_open               ; from the start again
        ldx     #<msg_loading
        ldy     #>msg_loading
        jsr     show_message
        jsr     close_keyboard
        jsr     clear_e
        jsr     run_binary
        ; back here only after an error
        tya
        pha
        jsr     open_keyboard
        pla
        cmp     #$A8
        bne     @e1
        ldx     #<msg_unknown
        ldy     #>msg_unknown
        jmp     message
@e1:
        cmp     #$A7
        bne     @ioerror
        ldx     #<msg_overlap
        ldy     #>msg_overlap
        jmp     message

go_parent:
        ldx     depth
        beq     @top
        dex
        stx     depth
        lda     dirstack_lo,x
        sta     dirsec
        lda     dirstack_hi,x
        sta     dirsec+1
        lda     selstack,x
        pha
        jsr     load_directory
        pla
        cmp     nvisible
        bcs     @top
        sta     cursel
@top:
        rts

; BASIC: the program is run by BASIC itself through the D: handler
run_basic:
        jsr     cart_present
        bcs     @nobasic
        ; wrap E: so that BASIC's first input line is the RUN command
        ldx     #0
@find:
        lda     HATABS,x
        cmp     #'E'
        beq     @found
        inx
        inx
        inx
        cpx     #36
        bcc     @find
        bcs     @nobasic
@found:
        lda     HATABS+1,x
        sta     eorig
        sta     zptr
        lda     HATABS+2,x
        sta     eorig+1
        sta     zptr+1
        ldy     #15
@copy:
        lda     (zptr),y
        sta     etab,y
        dey
        bpl     @copy
        lda     #<(e_get-1)
        sta     etab+4
        lda     #>(e_get-1)
        sta     etab+5
        lda     #<etab
        sta     HATABS+1,x
        lda     #>etab
        sta     HATABS+2,x
        lda     #0
        sta     injpos
        jsr     close_keyboard
        jsr     clear_e
        jsr     reset_init
        lda     #1
        sta     basicrun
        ldx     #$FF
        txs
        jmp     ($BFFA)
@nobasic:
        ldx     #<msg_nobasic
        ldy     #>msg_nobasic
        jmp     message

; the main directory of the disk
top_directory:
        lda     #<361
        sta     dirsec
        lda     #>361
        sta     dirsec+1
        lda     #0
        sta     depth
        jmp     load_directory

; With Vestrix DOS the drive must serve the DOS writer: fetched before the
; format, so a drive without it leaves the disk as it was.
format_disk:
        ldx     #<msg_confirm
        ldy     #>msg_confirm
        jsr     ask_yes
        beq     @go
@cancel:
        ldx     #<msg_empty
        ldy     #>msg_empty
        jmp     message
@go:
        lda     #0
        sta     fmtused
        ldx     #<msg_withdos
        ldy     #>msg_withdos
        jsr     ask_yes
        bne     @plain
        inc     fmtused
@plain:
        ldx     #<msg_formatting
        ldy     #>msg_formatting
        jsr     show_message
        lda     fmtused
        beq     @command
        jsr     fetch_dosw
        bcc     @command
        ldx     #<msg_nodos
        ldy     #>msg_nodos
        jmp     message
@command:
        lda     #0
        sta     DAUX1
        sta     DAUX2
        lda     #'!'
        ldy     #$40
        jsr     disk_cmd_setup
        lda     seclen
        sta     DBYTLO
        lda     seclen+1
        sta     DBYTHI
        lda     #$E0                    ; a real drive may take minutes
        sta     DTIMLO
        jsr     do_sio
        bmi     @ioerror                ; (A is no result code here)
        ldx     #<msg_formatted
        ldy     #>msg_formatted
        jsr     message                 ; the DOS writer may say more
        lda     fmtused
        beq     @empty
        jsr     dosw_format
        bcc     @made
        bcs     @failed
@empty:
        jsr     make_dos_disk
        bcs     @failed
@made:
        jmp     top_directory
@failed:
        tax                             ; A = 0: too small for a DOS disk
        beq     @small
@ioerror:
        ldx     #<msg_ioerror
        ldy     #>msg_ioerror
        jmp     message
@small:
        ldx     #<msg_small
        ldy     #>msg_small
        jmp     message

; the DOS writer's loader sectors (after the main program's) from drive 1
; to DOSW_START; C set when the drive does not serve them or the memory
; ends below the writer's end
        .export fetch_dosw              ; the map names it for the 6502 tests
fetch_dosw:
        lda     RAMTOP
        cmp     #>(dosw_end - 1) + 1
        bcc     @none
        lda     #MAIN_SECTORS + 1
        sta     fmtsec
@next:
        lda     #CMD_LOADER_SECTOR
        ldy     #$40
        ldx     #128
        jsr     disk_cmd_setup
        ; sector n to DOSW_START + 128 * (n - MAIN_SECTORS - 1)
        lda     fmtsec
        clc
        adc     #2 * >DOSW_START - MAIN_SECTORS - 1
        lsr     a
        sta     DBUFHI
        lda     #0
        ror     a
        sta     DBUFLO
        lda     fmtsec
        sta     DAUX1
        lda     #0
        sta     DAUX2
        jsr     SIOV
        bmi     @none
        inc     fmtsec
        lda     fmtsec
        cmp     #MAIN_SECTORS + 1 + DOSW_SECTORS
        bne     @next
        ; only a writer linked with this program fits it
        lda     dosw_start
        cmp     #<DOSW_STAMP
        bne     @none
        lda     dosw_start+1
        cmp     #>DOSW_STAMP
        bne     @none
        clc
        rts
@none:
        sec
        rts

toggle_speed:
        lda     siovec+1
        cmp     #>SIOV
        bne     speed_off
        jsr     speed_on
        bcc     @on
        ldx     #<msg_nospeed
        ldy     #>msg_nospeed
        jmp     message
@on:
        rts
speed_off:
        lda     #<SIOV
        sta     siovec
        lda     #>SIOV
        sta     siovec+1
        lda     options
        and     #<~OPT_HIGH_SPEED
        sta     options
        rts

        .segment "CODE2"

; the question at Y/X (hi/lo) and a key: Z set for Y
ask_yes:
        jsr     show_message
        jsr     get_key
        and     #$DF
        cmp     #'Y'
        rts

; asks the drive for its speed byte and routine; C set if it has none
speed_on:
        lda     #0
        sta     DAUX1
        sta     DAUX2
        lda     #'?'
        ldy     #$40
        ldx     #1
        jsr     disk_cmd_setup
        jsr     SIOV
        bmi     @none
        lda     SECBUF
        sta     speedbyte
        ; the routine's length must be what this loader has room for
        lda     #'h'
        ldy     #$40
        ldx     #2
        jsr     disk_cmd_setup
        jsr     SIOV
        bmi     @none
        lda     SECBUF
        cmp     #<545
        bne     @none
        lda     SECBUF+1
        cmp     #>545
        bne     @none
        lda     #'i'
        ldy     #$40
        jsr     disk_cmd_setup
        lda     #<HISIO_ADDR
        sta     DBUFLO
        sta     DAUX1
        lda     #>HISIO_ADDR
        sta     DBUFHI
        sta     DAUX2
        lda     #<545
        sta     DBYTLO
        lda     #>545
        sta     DBYTHI
        jsr     SIOV
        bmi     @none
        lda     speedbyte
        sta     HISIO_ADDR+3
        lda     #<HISIO_ADDR
        sta     siovec
        lda     #>HISIO_ADDR
        sta     siovec+1
        lda     options
        ora     #OPT_HIGH_SPEED
        sta     options
        clc
        rts
@none:
        sec
        rts

; ---------------------------------------------------------------------------
; remote console for the server's remote-control device ($61)
remote_console:
        jsr     close_keyboard
        lda     #0
        sta     CRSINH
        ; the server's commands are lower case; remember the user's setting
        lda     SHFLOK
        sta     shiftsave
        lda     #0
        sta     SHFLOK
        ldx     #<txt_console
        ldy     #>txt_console
        jsr     print_e
@prompt:
        ldx     #<txt_prompt
        ldy     #>txt_prompt
        jsr     print_e
        ; a line from E:
        ldx     #0
        lda     #5                      ; GET RECORD
        sta     ICCOM,x
        lda     #<LINEBUF
        sta     ICBAL,x
        lda     #>LINEBUF
        sta     ICBAL+1,x
        lda     #120
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        jsr     CIOV
        jmi     @leave                  ; BREAK ends the console
        ; the text with its terminating zero
        ldy     #0
@scan:
        lda     LINEBUF,y
        cmp     #EOL
        beq     @eol
        iny
        cpy     #119
        bne     @scan
@eol:
        lda     #0
        sta     LINEBUF,y
        cpy     #0
        beq     @prompt
        iny
        sty     zcount
        lda     #'C'
        ldy     #$80
        jsr     rc_setup
        lda     zcount
        sta     DBYTLO
        sta     DAUX1
        jsr     SIOV
        ; the status tells how many result bytes there are
        lda     #'S'
        ldy     #$40
        jsr     rc_setup
        lda     #4
        sta     DBYTLO
        jsr     SIOV
        bmi     @rcfail
        lda     LINEBUF+2
        sta     zcount
        lda     LINEBUF+3
        sta     zcount+1
        lda     #0
        sta     zslot
@block:
        lda     zcount
        ora     zcount+1
        beq     @prompt
        lda     #'R'
        ldy     #$40
        jsr     rc_setup
        lda     zslot
        sta     DAUX1
        lda     #128
        sta     DBYTLO
        jsr     SIOV
        bmi     @rcfail
        ; the block's text: lines end in EOL, padding is zero
        ldy     #0
@len:
        lda     LINEBUF,y
        beq     @print
        iny
        cpy     #128
        bne     @len
@print:
        tya
        beq     @nextblock
        ldx     #0
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        lda     #<LINEBUF
        sta     ICBAL,x
        lda     #>LINEBUF
        sta     ICBAL+1,x
        lda     #11                     ; PUT CHARS
        sta     ICCOM,x
        jsr     CIOV
@nextblock:
        inc     zslot
        lda     zcount
        sec
        sbc     #128
        sta     zcount
        lda     zcount+1
        sbc     #0
        sta     zcount+1
        bcs     @block
        jmp     @prompt
@rcfail:
        ldx     #<txt_rcfail
        ldy     #>txt_rcfail
        jsr     print_e
        jmp     @prompt
@leave:
        lda     shiftsave
        sta     SHFLOK
        lda     #1
        sta     CRSINH
        rts

; DCB for the remote-control device with LINEBUF, command A, direction Y
rc_setup:
        sta     DCOMND
        sty     DSTATS
        lda     #$61
        sta     DDEVIC
        lda     #1
        sta     DUNIT
        lda     #<LINEBUF
        sta     DBUFLO
        lda     #>LINEBUF
        sta     DBUFHI
        lda     #7
        sta     DTIMLO
        lda     #0
        sta     DBYTHI
        sta     DAUX1
        sta     DAUX2
        rts

; clears the screen through E: and shows the cursor again
clear_e:
        lda     #0
        sta     CRSINH
        ldx     #<txt_clear
        ldy     #>txt_clear
; zero-terminated text at Y/X (hi/lo) through E:
print_e:
        stx     zptr2
        sty     zptr2+1
        ldy     #0
@len:
        lda     (zptr2),y
        beq     @put
        iny
        bne     @len
@put:
        ldx     #0
        tya
        sta     ICBLL,x
        lda     #0
        sta     ICBLL+1,x
        lda     zptr2
        sta     ICBAL,x
        lda     zptr2+1
        sta     ICBAL+1,x
        lda     #11
        sta     ICCOM,x
        jmp     CIOV

; ---------------------------------------------------------------------------
; keyboard through K: on IOCB 1
open_keyboard:
        jsr     close_keyboard
        ldx     #$10
        lda     #3
        sta     ICCOM,x
        lda     #<kname
        sta     ICBAL,x
        lda     #>kname
        sta     ICBAL+1,x
        lda     #4
        sta     ICAX1,x
        lda     #0
        sta     ICAX2,x
        jmp     CIOV
close_keyboard:
        ldx     #$10
        lda     #12
        sta     ICCOM,x
        jmp     CIOV
get_key:
        ldx     #$10
        lda     #7
        sta     ICCOM,x
        lda     #0
        sta     ICBLL,x
        sta     ICBLL+1,x
        jsr     CIOV
        bmi     get_key                 ; BREAK: ask again
        rts

; ---------------------------------------------------------------------------
; screen: drawn directly into screen memory

draw_all:
        lda     #1
        sta     CRSINH
        jsr     screen_clear
        ; title
        lda     #0
        jsr     row_start
        lda     #$80
        sta     invmask
        ldy     #0
        ldx     #<txt_title
        lda     #>txt_title
        jsr     put_text
        lda     options
        and     #OPT_LONG_NAMES
        beq     @plain
        lda     title+1
        beq     @plain
        sta     zptr2+1
        lda     title
        sta     zptr2
        jsr     put_ptr
@plain:
        jsr     pad_row
        lda     #0
        sta     invmask
        ; the visible part of the list
        lda     cursel
        sec
        sbc     #LIST_ROWS - 1
        bcs     @scroll
        lda     #0
@scroll:
        sta     topsel
        lda     #0
        sta     zrow
@row:
        lda     topsel
        clc
        adc     zrow
        cmp     nvisible
        bcs     @rows_done
        tax
        lda     #0
        cpx     cursel
        bne     @norm
        lda     #$80
@norm:
        sta     invmask
        lda     VISIBLE,x
        sta     zslot
        lda     zrow
        clc
        adc     #LIST_TOP
        jsr     row_start
        jsr     draw_entry
        lda     #0
        sta     invmask
        inc     zrow
        lda     zrow
        cmp     #LIST_ROWS
        bcc     @row
@rows_done:
        lda     nvisible
        bne     @help
        lda     #LIST_TOP
        jsr     row_start
        ldy     #1
        ldx     #<txt_nofiles
        lda     #>txt_nofiles
        jsr     put_text
@help:
        lda     #22
        jsr     row_start
        ldy     #0
        ldx     #<txt_help1
        lda     #>txt_help1
        jsr     put_text
        lda     #23
        jsr     row_start
        ldy     #0
        ldx     #<txt_help2
        lda     #>txt_help2
        jsr     put_text
        ; the switches
        lda     options
        and     #OPT_LONG_NAMES
        ldy     #8
        jsr     put_on_off
        lda     siovec+1
        eor     #>SIOV
        ldy     #21
        jsr     put_on_off
        lda     msgptr+1
        beq     @nomsg
        lda     #MSG_ROW
        jsr     row_start
        ldy     #1
        ldx     msgptr
        lda     msgptr+1
        jsr     put_text
        lda     #0
        sta     msgptr+1
@nomsg:
        rts

; "on" (A non-zero) or "off" at column Y
put_on_off:
        cmp     #0
        beq     @off
        ldx     #<txt_on
        lda     #>txt_on
        jmp     put_text
@off:
        ldx     #<txt_off
        lda     #>txt_off
        jmp     put_text

; one list row for directory slot zslot, inverse per invmask
draw_entry:
        jsr     slot_pointer
        ldy     #0
        lda     #' '
        jsr     put_char
        lda     options
        and     #OPT_LONG_NAMES
        beq     @short
        lda     zslot
        asl     a
        tax
        lda     NAMEPTR+1,x
        beq     @short
        sta     zptr2+1
        lda     NAMEPTR,x
        sta     zptr2
        ldy     #1
        jsr     put_ptr
        jmp     pad_row
@short:
        ldy     #0
        lda     (zptr),y
        and     #$10
        beq     @nodir
        lda     #'>' - ' '
@nodir:
        clc
        adc     #' '
        ldy     #1
        jsr     put_char
        ; NAME.EXT
        lda     #5
        sta     ztmp2
@name:
        sty     ztmp
        ldy     ztmp2
        lda     (zptr),y
        ldy     ztmp
        cmp     #' '
        beq     @nskip
        jsr     put_char
@nskip:
        inc     ztmp2
        lda     ztmp2
        cmp     #13
        bne     @name
        sty     ztmp
        ldy     #13
        lda     (zptr),y
        ldy     ztmp
        cmp     #' '
        beq     @noext
        lda     #'.'
        jsr     put_char
@ext:
        sty     ztmp
        ldy     ztmp2
        lda     (zptr),y
        ldy     ztmp
        cmp     #' '
        beq     @eskip
        jsr     put_char
@eskip:
        inc     ztmp2
        lda     ztmp2
        cmp     #16
        bne     @ext
@noext:
        jsr     pad_to_count
        ; the sector count
        sty     ztmp
        ldy     #1
        lda     (zptr),y
        sta     zcount
        iny
        lda     (zptr),y
        sta     zcount+1
        ldy     ztmp
        jsr     put_decimal
        jmp     pad_row

pad_to_count:
        lda     #' '
@pad:
        cpy     #16
        bcs     @done
        jsr     put_char
        bne     @pad
@done:
        rts

; zcount as a 5-digit decimal number, leading blanks
put_decimal:
        ldx     #4
@digit:
        sty     ztmp
        lda     #0
        sta     ztmp2
        ldy     #16
@bit:
        asl     zcount
        rol     zcount+1
        rol     ztmp2
        lda     ztmp2
        cmp     #10
        bcc     @nosub
        sbc     #10
        sta     ztmp2
        inc     zcount
@nosub:
        dey
        bne     @bit
        lda     ztmp2
        ora     #'0'
        sta     decbuf,x
        ldy     ztmp
        dex
        bpl     @digit
        ; blanks for leading zeros
        ldx     #0
@lead:
        lda     decbuf,x
        cmp     #'0'
        bne     @out
        lda     #' '
        sta     decbuf,x
        inx
        cpx     #4
        bne     @lead
@out:
        ldx     #0
@put:
        lda     decbuf,x
        jsr     put_char
        inx
        cpx     #5
        bne     @put
        rts

screen_clear:
        lda     SAVMSC
        sta     zscr
        lda     SAVMSC+1
        sta     zscr+1
        ldx     #3                      ; 960 bytes: three pages and 192
        lda     #0
        tay
@c:
        sta     (zscr),y
        iny
        bne     @c
        inc     zscr+1
        dex
        bne     @c
@last:
        sta     (zscr),y
        iny
        cpy     #192
        bne     @last
        rts

; zscr = start of screen row A
row_start:
        sta     ztmp
        lda     SAVMSC
        sta     zscr
        lda     SAVMSC+1
        sta     zscr+1
        ldx     ztmp
        beq     @done
@add:
        lda     zscr
        clc
        adc     #40
        sta     zscr
        bcc     @nc
        inc     zscr+1
@nc:
        dex
        bne     @add
@done:
        rts

; ATASCII A to the row at column Y (inverse per invmask); Y + 1, Z clear
put_char:
        cpy     #40
        bcs     @out
        pha
        and     #$7F
        cmp     #$60
        bcs     @store
        cmp     #$20
        bcc     @ctl
        sbc     #$20
        bcs     @store
@ctl:
        adc     #$40
@store:
        ora     invmask
        sta     (zscr),y
        pla
@out:
        iny
        rts

; text at A/X (hi/lo), zero or EOL terminated, from column Y
put_text:
        stx     zptr2
        sta     zptr2+1
put_ptr:
        sty     ztmp
        ldy     #0
        sty     ztmp2
@loop:
        ldy     ztmp2
        lda     (zptr2),y
        beq     @done
        cmp     #EOL
        beq     @done
        inc     ztmp2
        ldy     ztmp
        jsr     put_char
        sty     ztmp
        cpy     #40
        bcc     @loop
@done:
        ldy     ztmp
        rts

; blanks (inverse per invmask) to the end of the row
pad_row:
        lda     #' '
@pad:
        cpy     #40
        bcs     @done
        jsr     put_char
        bne     @pad
@done:
        rts

; the message at Y/X (hi/lo) is shown with the next drawing (show_message:
; at once)
message:
        stx     msgptr
        sty     msgptr+1
        rts
show_message:
        jsr     message
        jmp     draw_all

; ---------------------------------------------------------------------------
; The empty file system written after the drive's format command, sector for
; sector what the server's own format writes: the drive's size from its
; configuration block (without one, from the status: 1040 sectors in enhanced
; density, else 720); DOS 2.x for 720 sectors and for 1040 of 128 bytes
; (DOS 2.5, second VTOC at 1024), MyDOS for every other size; then the VTOC,
; the loader's boot sectors and the empty main directory.  On DOS 2.x disks
; the fmtused sectors from 4 on are taken (for the DOS writer's DOS.SYS;
; it puts toggles[0] back to 4).
; C clear when done; C set with A = 0 when the disk has fewer than 720
; sectors (nothing written), A <> 0 when a command failed.
        .export make_dos_disk           ; the map names it for the 6502 tests
make_dos_disk:
        jsr     disk_density
        jcs     @failed
        lda     SECBUF
        sta     fmtstat
        ; sectors = tracks * sectors per track * sides
        lda     #'N'
        ldy     #$40
        ldx     #12
        jsr     disk_cmd_setup
        jsr     SIOV
        bmi     @nopercom
        lda     SECBUF+3
        sta     zcount
        lda     SECBUF+2
        sta     zcount+1
        lda     SECBUF
        jsr     mul8
        bcs     @small
        ldx     SECBUF+4
        inx
        beq     @small
        txa
        jsr     mul8
        bcc     @sized
@small:
        lda     #0
        sec
        rts
@nopercom:
        ldx     #<720
        ldy     #>720
        lda     fmtstat
        bpl     @setsize
        lda     seclen+1
        bne     @setsize
        ldx     #<1040
        ldy     #>1040
@setsize:
        stx     zcount
        sty     zcount+1
@sized:
        lda     zcount+1
        cmp     #>720
        bcc     @small
        bne     @big
        lda     zcount
        cmp     #<720
        bcc     @small
@big:
        lda     #0
        sta     fmtenh
        ; toggles[1] = 361 - v and toggles[3] = last usable + 1 below;
        ; DOS 2.x: v = 1, last usable 719
        lda     #1
        sta     fmtv
        lda     #<720
        sta     toggles+6
        lda     #>720
        sta     toggles+7
        ldx     #<707
        ldy     #>707
        lda     zcount+1
        cmp     #>720
        bne     @not720
        lda     zcount
        cmp     #<720
        beq     @dos2
        bne     @mydos
@not720:
        cmp     #>1040
        bne     @mydos
        lda     zcount
        cmp     #<1040
        bne     @mydos
        lda     seclen+1
        bne     @mydos
        lda     #4                      ; DOS 2.5: 1010 usable, 707 free here
        sta     fmtenh
        ldx     #<1010
        ldy     #>1010
@dos2:
        stx     fmtusable
        sty     fmtusable+1
        lda     #2
        sta     fmtcode
        lda     #4
        clc
        adc     fmtused
        sta     toggles
        lda     #<707
        sec
        sbc     fmtused
        sta     fmtfree
        lda     #>707
        sbc     #0
        sta     fmtfree+1
        bne     @vtoc                   ; always
@mydos:
        ; v = (sectors + 80) / (8 * sector length) + 1
        lda     zcount
        clc
        adc     #80
        lda     zcount+1
        adc     #0
        ror     a
        lsr     a
        ldx     seclen+1
        beq     @v128
        lsr     a
        tax
        inx
        stx     fmtv
        lda     zcount+1
        cmp     #>1024
        lda     #2
        bcc     @code
        txa
        adc     #1                      ; C set: v + 2
        bne     @code
@v128:
        tax
        inx                             ; X = v
        cpx     #1
        beq     @code2
        txa
        lsr     a                       ; v / 2, C = v odd
        adc     #0                      ; v raised to even, halved
        tax
        asl     a
        sta     fmtv
        txa
        adc     #2                      ; C clear: code = v / 2 + 2
        bne     @code
@code2:
        stx     fmtv
        lda     #2
@code:
        sta     fmtcode
        ; usable = free = sectors - (v + 11); last usable = sectors
        lda     fmtv
        clc
        adc     #11
        sta     ztmp
        lda     zcount
        sec
        sbc     ztmp
        sta     fmtusable
        sta     fmtfree
        lda     zcount+1
        sbc     #0
        sta     fmtusable+1
        sta     fmtfree+1
        lda     zcount
        clc
        adc     #1
        sta     toggles+6
        lda     zcount+1
        adc     #0
        sta     toggles+7
@vtoc:
        lda     #<361
        sec
        sbc     fmtv
        sta     toggles+2
        lda     #>361
        sbc     #0
        sta     toggles+3
        ; sector 360 and the ones below it
        lda     #4
        jsr     bm_start
        jsr     clear_secbuf
        ldx     #4
@head:
        lda     fmtcode,x
        sta     SECBUF,x
        dex
        bpl     @head
        ldy     #10
        lda     #<360
        sta     fmtsec
@vsec:
        jsr     bm_fill
        lda     fmtsec
        ldx     #>360
        jsr     write_sector
        jmi     @failed
        dec     fmtsec
        ldy     #0
        dec     fmtv
        bne     @vsec
        ; DOS 2.5: the second VTOC, bitmap from sector 48 on, then the free
        ; sectors above 719
        lda     fmtenh
        beq     @boot
        lda     #6
        jsr     bm_start
        ldy     #6
@skip:
        jsr     bm_byte
        dey
        bne     @skip
        jsr     bm_fill
        lda     #<303
        sta     SECBUF+122
        lda     #>303
        sta     SECBUF+123
        lda     #<1024
        ldx     #>1024
        jsr     write_sector
        jmi     @failed
@boot:
        lda     #1
        sta     fmtsec
@bsec:
        jsr     clear_secbuf
        ldx     fmtsec
        lda     boot_parts_lo-1,x
        sta     zptr
        lda     boot_parts_hi-1,x
        sta     zptr+1
        ldy     boot_parts_len-1,x
@bcopy:
        dey
        lda     (zptr),y
        sta     SECBUF,y
        tya
        bne     @bcopy
        lda     fmtsec
        ldx     #0
        jsr     write_sector
        jmi     @failed
        inc     fmtsec
        lda     fmtsec
        cmp     #4
        bne     @bsec
        ; the main directory, 361 to 368
        jsr     clear_secbuf
        lda     #<361
        sta     fmtsec
@dsec:
        lda     fmtsec
        ldx     #>361
        jsr     write_sector
        jmi     @failed
        inc     fmtsec
        lda     fmtsec
        cmp     #<369
        bne     @dsec
        clc
        rts
@failed:
        lda     #1
        sec
        rts

; writes SECBUF as sector A/X (lo/hi) of drive 1; N set on error
write_sector:
        sta     DAUX1
        stx     DAUX2
        lda     #'W'
        ldy     #$80
        jmp     disk_cmd

clear_secbuf:
        lda     #0
        tay
@clear:
        sta     SECBUF,y
        iny
        bne     @clear
        rts

; zcount = zcount * A; C set when the product needs more than 16 bits
mul8:
        sta     ztmp
        lda     zcount
        sta     zptr2
        lda     zcount+1
        sta     zptr2+1
        lda     #0
        sta     zcount
        sta     zcount+1
        ldx     #8
@bit:
        asl     zcount
        rol     zcount+1
        bcs     @over
        asl     ztmp
        bcc     @next
        lda     zcount
        clc
        adc     zptr2
        sta     zcount
        lda     zcount+1
        adc     zptr2+1
        sta     zcount+1
        bcs     @over
@next:
        dex
        bne     @bit
        clc
@over:
        rts

; The allocation bitmap as a stream of bytes, sector 0 first, 0x80 the lowest
; sector of a byte: a sector is free between the toggles[0] and toggles[1],
; and from toggles[2] up to toggles[3] (exclusive); DOS 2.5's second VTOC adds
; the run from toggles[4] to toggles[5]. bm_start takes the number of toggles.
bm_start:
        sta     bmleft
        lda     #0
        sta     bmsec
        sta     bmsec+1
        sta     bmindex
        sta     bmfree
        rts

; the next bitmap byte in A; Y kept
bm_byte:
        lda     #1                      ; a marker bit: out after 8 shifts
        sta     bmbits
@bit:
        lda     bmleft
        beq     @same
        ldx     bmindex
        lda     bmsec
        cmp     toggles,x
        bne     @same
        lda     bmsec+1
        cmp     toggles+1,x
        bne     @same
        lda     bmfree
        eor     #$80
        sta     bmfree
        inx
        inx
        stx     bmindex
        dec     bmleft
@same:
        lda     bmfree
        asl     a
        rol     bmbits
        inc     bmsec
        bne     @next
        inc     bmsec+1
@next:
        bcc     @bit
        lda     bmbits
        rts

; fills SECBUF from Y to the end of the sector with bitmap bytes
bm_fill:
        jsr     bm_byte
        sta     SECBUF,y
        iny
        cpy     seclen
        bne     bm_fill
        rts

; ---------------------------------------------------------------------------
; data
fmtstat:    .byte 0
fmtv:       .byte 0
fmtenh:     .byte 0
fmtsec:     .byte 0
fmtcode:    .byte 0                 ; VTOC bytes 0-4, in disk order
fmtusable:  .word 0
fmtfree:    .word 0
toggles:    .word 4, 360, 369, 720, 721, 1024
bmsec:      .word 0
bmindex:    .byte 0
bmleft:     .byte 0
bmfree:     .byte 0
bmbits:     .byte 0
fmtused:    .byte 0                 ; sectors DOS.SYS takes (format_disk: 1 = with DOS)
; the loader's boot sectors without their zero tails: start and length of
; the non-zero part of sectors 1, 2 and 3
boot_image: .incbin "vestrix_boot.bin", 0, BOOT_CODE_BYTES
boot_text:  .incbin "vestrix_boot.bin", 256, BOOT_TEXT_BYTES
boot_parts_lo:  .byte <boot_image, <(boot_image + 128), <boot_text
boot_parts_hi:  .byte >boot_image, >(boot_image + 128), >boot_text
boot_parts_len: .byte 128, BOOT_CODE_BYTES - 128, BOOT_TEXT_BYTES
cursel:     .byte 0
topsel:     .byte 0
nvisible:   .byte 0
depth:      .byte 0
invmask:    .byte 0
namesfound: .byte 0
namesflag:  .byte 0
namessec:   .word 0
title:      .word 0
msgptr:     .word 0
speedbyte:  .byte 0
selsec:     .word 0
shiftsave:  .byte 0
decbuf:     .res  5, 0
dirstack_lo:.res  8, 0
dirstack_hi:.res  8, 0
selstack:   .res  8, 0
kname:      .byte "K:", EOL

name_vestrix:  .byte "VESTRIX SYS"
name_vestname: .byte "VESTNAMETXT"
txt_on:     .byte "on ", 0
txt_off:    .byte "off", 0
msg_empty:  .byte 0

txt_title:  .byte " Vestrix  D1: ", 0
txt_nofiles:.byte "no files", 0
txt_help1:  .byte "Return select  Esc parent  F format", 0
txt_help2:  .byte "N names:     S speed:     C console", 0
msg_unknown:.byte "Not a program file", 0
msg_ioerror:.byte "Disk error", 0
msg_overlap:.byte "File overlaps the loader", 0
msg_loading:.byte "Loading...", 0
msg_nobasic:.byte "No BASIC found!", 0
msg_confirm:.byte "Format the disk in D1:? (Y/N)", 0
msg_withdos:.byte "With Vestrix DOS? (Y/N)", 0
msg_nodos:  .byte "The drive has no Vestrix DOS", 0
msg_formatting: .byte "Formatting...", 0
msg_formatted:  .byte "Disk formatted", 0
msg_small:  .byte "Disk too small for DOS", 0
msg_nospeed:.byte "The drive has no high-speed routine", 0
txt_prompt: .byte "> ", 0
txt_clear:  .byte $7D, 0
txt_rcfail: .byte "no answer from the remote device", EOL, 0

high_end:
        .assert * <= HISIO_ADDR, error, "main program overlaps the high-speed routine"

; The DOS writer's stamp: a function of where this program's parts lie and of
; what the writer uses, so that a writer from another build (a VESTRIX.SYS
; older or newer than the server) is refused rather than run.
DOSW_STAMP = (low_end + high_end * 3 + make_dos_disk * 5 + message * 7 + write_sector * 11 + clear_secbuf * 13 + disk_density * 17 + toggles * 19 + fmtused * 23 + seclen * 29 + linkofs * 31 + zptr * 37 + zcount * 41 + ztmp * 43) & $FFFF

; ---------------------------------------------------------------------------
; The DOS writer, fetched to DOSW_START for a format with Vestrix DOS.  It
; writes what the server's own format with the DOS writes: the empty DOS 2.x
; file system with the sectors of DOS.SYS and of its menu MENU.SYS taken
; from sector 4 on, the two files there (file 0 and 1, each sector linked to
; the next), their entries first in the main directory and the DOS's boot
; record, patched for the density.

        .segment "DOSW"
        .export dosw_format             ; the map names it for the 6502 tests
dosw_start:
        .word   DOSW_STAMP
; as format_disk's make_dos_disk; a disk that is no DOS 2.x disk gets the
; empty file system only, with a message that says so
dosw_format:
        jsr     disk_density            ; the sector size decides the DOS's length
        lda     #DOS_SD_SECTORS
        ldx     seclen+1
        beq     @sd
        lda     #DOS_DD_SECTORS
@sd:
        sta     fmtused
        jsr     make_dos_disk
        ldx     #4                      ; the next format's first free sector
        stx     toggles
        jcs     @out
        ; the last usable sector + 1 is 720 on DOS 2.x disks only
        lda     toggles+6
        cmp     #<720
        bne     @notdos2
        lda     toggles+7
        cmp     #>720
        beq     @dos2
@notdos2:
        ldx     #<msg_notdos2
        ldy     #>msg_notdos2
        clc                             ; formatted all the same
        jmp     message
@dos2:
        ; the files one after the other from sector 4 on, each sector
        ; linked to the next
        lda     #4
        sta     fmtsec
        ldx     #0
@file:
        stx     dosw_index
        lda     dosw_src_lo,x
        sta     zptr
        lda     dosw_src_hi,x
        sta     zptr+1
        lda     dosw_len_lo,x
        sta     zcount
        lda     dosw_len_hi,x
        sta     zcount+1
        jsr     dosw_entry
        lda     fmtsec
        sta     dosw_dir+3,x            ; the entry's first sector
@sector:
        jsr     clear_secbuf
        ; full sectors, the rest in the last one
        ldy     linkofs
        lda     zcount+1
        bne     @full
        lda     zcount
        cmp     linkofs
        bcs     @full
        tay
@full:
        sty     ztmp
@copy:
        dey
        lda     (zptr),y
        sta     SECBUF,y
        tya
        bne     @copy
        ldx     linkofs
        lda     ztmp
        sta     SECBUF+2,x
        lda     dosw_index              ; the file number in the link
        asl     a
        asl     a
        sta     SECBUF,x
        lda     ztmp
        clc
        adc     zptr
        sta     zptr
        bcc     @nc
        inc     zptr+1
@nc:
        lda     zcount
        sec
        sbc     ztmp
        sta     zcount
        bcs     @nb
        dec     zcount+1
@nb:
        ora     zcount+1
        beq     @last                   ; link 0 ends the file
        ldy     fmtsec
        iny
        tya
        sta     SECBUF+1,x
@last:
        lda     fmtsec
        ldx     #0
        jsr     write_sector
        jmi     @failed
        inc     fmtsec
        lda     zcount
        ora     zcount+1
        bne     @sector
        ; the entry's sector count
        jsr     dosw_entry
        lda     fmtsec
        sec
        sbc     dosw_dir+3,x
        sta     dosw_dir+1,x
        ldx     dosw_index
        inx
        cpx     #DOSW_FILES
        jne     @file
        ; their entries first in the main directory
        jsr     clear_secbuf
        ldx     #DOSW_FILES * 16 - 1
@entry:
        lda     dosw_dir,x
        sta     SECBUF,x
        dex
        bpl     @entry
        lda     #<361
        ldx     #>361
        jsr     write_sector
        jmi     @failed
        ; the boot record: sector size, first sector, link offset and mask
        ldx     seclen+1
        inx
        stx     dos_boot+14
        stx     dos_boot+196
        lda     #4
        sta     dos_boot+15
        lda     #0
        sta     dos_boot+16
        lda     linkofs
        sta     dos_boot+17
        sta     dos_boot+368
        lda     #3
        sta     dos_boot+52
        lda     #<dos_boot
        sta     zptr
        lda     #>dos_boot
        sta     zptr+1
        lda     #1
        sta     fmtsec
@boot:
        ldy     #127
@bcopy:
        lda     (zptr),y
        sta     SECBUF,y
        dey
        bpl     @bcopy
        lda     fmtsec
        ldx     #0
        jsr     write_sector
        jmi     @failed
        lda     zptr
        clc
        adc     #128
        sta     zptr
        bcc     @bnext
        inc     zptr+1
@bnext:
        inc     fmtsec
        lda     fmtsec
        cmp     #4
        bne     @boot
        ldx     #<msg_dosdone
        ldy     #>msg_dosdone
        jsr     message
        clc
@out:
        rts
@failed:
        lda     #1
        sec
        rts

; X = the offset of the current file's entry in dosw_dir
dosw_entry:
        lda     dosw_index
        asl     a
        asl     a
        asl     a
        asl     a
        tax
        rts

; DOS.SYS and MENU.SYS, as the server installs them: data, length, entry
dosw_src_lo: .byte <dos_file, <menu_file
dosw_src_hi: .byte >dos_file, >menu_file
dosw_len_lo: .byte <DOS_LENGTH, <MENU_LENGTH
dosw_len_hi: .byte >DOS_LENGTH, >MENU_LENGTH
dosw_index:  .byte 0
dosw_dir:    .byte $42, 0, 0, 0, 0, "DOS     SYS"  ; count and first sector filled in
             .byte $42, 0, 0, 0, 0, "MENU    SYS"
DOSW_FILES = 2
msg_dosdone:.byte "Disk formatted with Vestrix DOS", 0
msg_notdos2:.byte "Disk formatted; DOS needs 90k/130k/180k", 0
dos_boot:   .incbin "boot_vestrixdos.bin"
dos_file:   .incbin "vxdos.bin"
dos_end:
menu_file:  .incbin "vxmenu.bin"
menu_end:
dosw_end:

DOS_LENGTH     = dos_end - dos_file
MENU_LENGTH    = menu_end - menu_file
DOS_SD_SECTORS = (DOS_LENGTH + 124) / 125 + (MENU_LENGTH + 124) / 125
DOS_DD_SECTORS = (DOS_LENGTH + 252) / 253 + (MENU_LENGTH + 252) / 253
DOSW_SECTORS   = (dosw_end - dosw_start + 127) / 128
        .assert dosw_start = DOSW_START, error, "main.cfg and DOSW_START disagree"
        ; the files' sectors, from 4 on, stay below the directory (the
        ; bitmaps cover them: DOS 2.5's second one mirrors 48 on)
        .assert 4 + DOS_SD_SECTORS <= 359, error, "Vestrix DOS too long for the DOS writer"
