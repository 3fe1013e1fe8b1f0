; The DOS menu of Vestrix DOS (MENU.SYS): what users do without BASIC, as
; lettered items on the E: screen: directory, copy (also between drives and
; to a new name on one drive), delete, rename, lock, unlock, format, run a
; binary load file, write the DOS files to another disk, back to the
; cartridge.  Every file goes through CIO to the DOS's D: handler; SIO only
; for the boot sectors, which CIO cannot reach.
;
; The DOS loads this binary load file through DOSVEC (BASIC's DOS command, or
; the end of a boot without a cartridge).  It lies just below the screen of
; a 48K machine with BASIC, so that a BASIC program below it survives: the
; copy buffer starts above the cartridge's memory (APPMHI and BASIC's top of
; memory) and ends at this program.

        .include "atari.inc"
        .include "vestrix.inc"
        .macpack longbranch
        .linecont +

zp      = $CB                   ; $CB-$D0 are free under BASIC
zq      = $CD
zr      = $CF

RUNBIN  = VXDOS_START + 20      ; the DOS's entry: load and run file A/Y
LINEMAX = 120
NAMES   = 64                    ; files a wildcard copy takes at most
SRC     = $10                   ; IOCBs: source, target, directory
DST     = $20
DIR     = $30

; the boot record the DOS's own disks carry: its header, and the fields that
; name DOS.SYS's first sector and the disk's sector size
BOOT_UNITS  = 14
BOOT_FIRST  = 15
BOOT_LINK   = 17
BOOT_UNITS2 = 196
BOOT_STEP   = 368

        .segment "EXEHDR"
        .word   $FFFF, start, codeend - 1

        .segment "CODE"
start:
        cld
        ldx     #$FF
        txs
        lda     #$70                    ; every IOCB closed, E: opened afresh
@close: sta     status
        tax
        jsr     close_x
        lda     status
        sec
        sbc     #$10
        bcs     @close
        ldx     #0
        lda     #<ename
        ldy     #>ename
        jsr     set_buf
        lda     #12
        jsr     open_x
        jsr     bounds
show_menu:
        lda     #<menutext
        ldy     #>menutext
        jsr     print
select:
        ldx     #$FF                    ; every item starts on a clean stack
        txs
        jsr     close_files
        lda     #<selecttext
        ldy     #>selecttext
        jsr     print
        jsr     input
        cmp     #EOL
        beq     show_menu
        and     #$DF
        ldx     #nitems - 1
@find:  cmp     itemkeys,x
        beq     @go
        dex
        bpl     @find
        bmi     select
@go:    lda     itemhi,x
        pha
        lda     itemlo,x
        pha
        rts

; ---------------------------------------------------------------------------
; The items.

item_dir:
        lda     #<t_dir
        ldy     #>t_dir
        jsr     ask_fname
        ldx     #DIR
        lda     #6
        jsr     open_fname1
@line:  ldx     #DIR
        jsr     get_line
        bpl     @show
        cpy     #136
        jeq     select
        jmp     error
@show:  ldx     #0
        lda     #<linebuf
        ldy     #>linebuf
        jsr     set_buf
        lda     #LINEMAX
        sta     ICBLL
        stx     ICBLH
        lda     #PUTREC
        jsr     cio_x
        jmp     @line

item_cart:
        jsr     cart_present
        bcs     @none
        jmp     WARMSV                  ; as RESET: the cartridge keeps its program
@none:  lda     #<t_nocart
        ldy     #>t_nocart
        jmp     say

item_copy:
        lda     #<t_copy
        ldy     #>t_copy
        jsr     print
        jsr     input
        ldx     #0
        jsr     fname1_at
        lda     linebuf,x
        cmp     #','
        beq     :+
        lda     #<t_fromto
        ldy     #>t_fromto
        jmp     say
:       inx
        lda     #<fname2
        sta     zq
        lda     #>fname2
        sta     zq+1
        jsr     get_fname
        jsr     collect
        lda     #0
        sta     nindex
@each:  lda     #<fname1
        ldx     #<srcname
        jsr     name_of
        lda     fname2+3
        cmp     #EOL
        beq     @same
        ldx     #0                      ; a name given: one file to it
@cp:    lda     fname2,x
        sta     dstname,x
        inx
        cmp     #EOL
        bne     @cp
        jsr     copy_file
        jmp     select
@same:  lda     #<fname2
        ldx     #<dstname
        jsr     name_of
        jsr     copy_file
        inc     nindex
        lda     nindex
        cmp     ncount
        bcc     @each
        jmp     select

item_delete:
        lda     #<t_delete
        ldy     #>t_delete
        jsr     ask_fname
        jsr     confirm
        lda     #$21
        bne     xio_fname1               ; always

item_rename:
        lda     #<t_rename
        ldy     #>t_rename
        jsr     print
        jsr     input
        ldx     #0
        jsr     fname1_at
@rest:  lda     linebuf,x               ; ",NEW" goes to the DOS as it is
        sta     (zq),y
        inx
        iny
        cmp     #EOL
        bne     @rest
        lda     #$20
        bne     xio_fname1               ; always

item_lock:
        lda     #$23
        .byte   $2C                     ; skips the next lda
item_unlock:
        lda     #$24
        pha
        lda     #<t_lock
        ldy     #>t_lock
        jsr     ask_fname
        pla
        ; falls through

; XIO A with fname1, then the next item; an error shows its number.
xio_fname1:
        ldx     #SRC
        jsr     set_fname1
        jsr     cio_x
        jmi     error
        jmp     select

item_format:
        lda     #<t_format
        ldy     #>t_format
        jsr     ask_drive
        jsr     confirm
        lda     #$FE
        bne     xio_fname1               ; always

item_run:
        lda     #<t_run
        ldy     #>t_run
        jsr     ask_fname
        ldx     #SRC
        lda     #4
        jsr     open_fname1
        ldx     #SRC
        lda     #<word
        ldy     #>word
        jsr     set_buf
        lda     #2
        jsr     get_chars
        jmi     error
        lda     word
        and     word+1
        cmp     #$FF
        beq     :+
        lda     #<t_notbin
        ldy     #>t_notbin
        jmp     say
:       jsr     close_files
        lda     #<fname1
        ldy     #>fname1
        jmp     RUNBIN                  ; back through DOSVEC when it returns

; DOS.SYS and MENU.SYS from D1: to the drive asked, then D1:'s boot record,
; pointed at the new DOS.SYS and the target's sector size.
item_dosfiles:
        lda     #<t_dosfiles
        ldy     #>t_dosfiles
        jsr     ask_drive
        jsr     confirm
        lda     #'R'
        sta     DCOMND
        lda     #1
        sta     DUNIT
        jsr     boot_sio
        ldx     #5
@hdr:   lda     bootbuf,x
        cmp     boothdr,x
        beq     :+
        lda     #<t_noboot
        ldy     #>t_noboot
        jmp     say
:       dex
        bpl     @hdr
        ldx     #0
        jsr     copy_dosfile
        ldx     #dosnames2 - dosnames
        jsr     copy_dosfile
        ; the first sector of the new DOS.SYS: NOTE right after OPEN
        ldx     #0
        jsr     dosfile_names
        ldx     #SRC
        lda     #4
        jsr     open_x
        jmi     error
        ldx     #SRC
        lda     #$26
        jsr     cio_x
        jmi     error
        lda     ICAX3+SRC
        sta     bootbuf+BOOT_FIRST
        lda     ICAX4+SRC
        sta     bootbuf+BOOT_FIRST+1
        jsr     close_files
        ; the target's sector size from its status
        lda     #'S'
        sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     #<word
        sta     DBUFLO
        lda     #>word
        sta     DBUFHI
        lda     #4
        sta     DBYTLO
        lda     #0
        sta     DBYTHI
        jsr     sio_target
        ldx     #1
        ldy     #$7D
        lda     word
        and     #$20
        beq     :+
        inx
        ldy     #$FD
:       stx     bootbuf+BOOT_UNITS
        stx     bootbuf+BOOT_UNITS2
        sty     bootbuf+BOOT_LINK
        sty     bootbuf+BOOT_STEP
        lda     #'W'
        sta     DCOMND
        lda     drive
        sta     DUNIT
        jsr     boot_sio
        jmp     select

; ---------------------------------------------------------------------------
; Copying.

; Copies srcname to dstname through the buffer; both open at once, so one
; drive serves as well as two.  A file onto itself is refused.
copy_file:
        ldx     #0
@cmp:   lda     srcname,x
        cmp     dstname,x
        bne     @differ
        inx
        cmp     #EOL
        bne     @cmp
        lda     #<t_itself
        ldy     #>t_itself
        jmp     say
@differ:
        lda     #<t_copying
        ldy     #>t_copying
        jsr     print
        lda     #<srcname
        ldy     #>srcname
        jsr     print_line
        ldx     #SRC
        lda     #<srcname
        ldy     #>srcname
        jsr     set_buf
        lda     #4
        jsr     open_x
        jmi     error
        ldx     #DST
        lda     #<dstname
        ldy     #>dstname
        jsr     set_buf
        lda     #8
        jsr     open_x
        jmi     error
@chunk: ldx     #SRC
        lda     buflo
        ldy     bufhi
        jsr     set_buf
        lda     buflen
        sta     ICBLL,x
        lda     buflen+1
        sta     ICBLH,x
        lda     #GETCHR
        jsr     cio_x
        sty     status
        bpl     :+
        cpy     #136
        jne     error
:       ldx     #DST
        lda     ICBLL+SRC
        sta     ICBLL,x
        lda     ICBLH+SRC
        sta     ICBLH,x
        ora     ICBLL,x
        beq     @last
        lda     buflo
        ldy     bufhi
        jsr     set_buf
        lda     #PUTCHR
        jsr     cio_x
        jmi     error
@last:  lda     status
        bpl     @chunk
        ldx     #DST
        jsr     close_x
        jmi     error
        jmp     close_files

; Copies one of the DOS files (X: its offset in dosnames) to the target.
copy_dosfile:
        jsr     dosfile_names
        jmp     copy_file

; srcname := "D1:" and the DOS file at dosnames,X; dstname := the target's.
dosfile_names:
        ldy     #0
@l:     lda     dosnames,x
        sta     srcname,y
        sta     dstname,y
        inx
        iny
        cmp     #EOL
        bne     @l
        lda     #'1'
        sta     srcname+1
        lda     drive
        ora     #'0'
        sta     dstname+1
        lda     #<dstname               ; for the NOTE's OPEN
        ldy     #>dstname
        ldx     #SRC
        jmp     set_buf

; The names matching fname1 (its directory listing) into names, ncount; none
; ends the item with error 170.
collect:
        ldx     #DIR
        lda     #6
        jsr     open_fname1
        lda     #0
        sta     ncount
        lda     #<names
        sta     zr
        lda     #>names
        sta     zr+1
@line:  ldx     #DIR
        jsr     get_line
        bpl     :+
        cpy     #136
        beq     @end
        jmp     error
:       lda     linebuf
        cmp     #'0'                    ; the free sectors line: a number first
        bcc     :+
        cmp     #'9'+1
        bcc     @line
:       lda     ncount
        cmp     #NAMES
        bcs     @line
        ldy     #10
@name:  lda     linebuf+2,y
        sta     (zr),y
        dey
        bpl     @name
        lda     zr
        clc
        adc     #11
        sta     zr
        bcc     :+
        inc     zr+1
:       inc     ncount
        bne     @line                   ; always
@end:   ldx     #DIR
        jsr     close_x
        lda     ncount
        bne     :+
        ldy     #170
        jmp     error
:       rts

; The device of the file name at A (low byte; in this page's variables) and the
; name of names[nindex] as "Dn:NAME.EXT" into the buffer at X (low byte).
name_of:
        sta     zp
        stx     zq
        lda     #>fname1
        sta     zp+1
        sta     zq+1
        ldy     #2
@dev:   lda     (zp),y
        sta     (zq),y
        dey
        bpl     @dev
        lda     #<names
        sta     zr
        lda     #>names
        sta     zr+1
        ldx     nindex
        beq     @at
@skip:  lda     zr
        clc
        adc     #11
        sta     zr
        bcc     :+
        inc     zr+1
:       dex
        bne     @skip
@at:    lda     #3
        sta     outpos
        ldy     #0
@main:  lda     (zr),y
        cmp     #' '
        beq     @ext
        jsr     @put
        iny
        cpy     #8
        bcc     @main
@ext:   ldy     #8
        lda     (zr),y
        cmp     #' '
        beq     @end
        lda     #'.'
        jsr     @put
@e:     lda     (zr),y
        cmp     #' '
        beq     @end
        jsr     @put
        iny
        cpy     #11
        bcc     @e
@end:   lda     #EOL
@put:   sty     ytmp
        ldy     outpos
        sta     (zq),y
        inc     outpos
        ldy     ytmp
        rts

; ---------------------------------------------------------------------------
; Input and output.

; Prints A/Y (the question), reads a line and takes its file name to fname1.
ask_fname:
        jsr     print
        jsr     input
        ldx     #0
        ; falls through

; fname1 := the file name at linebuf,X; zq, Y at its end as get_fname leaves them.
fname1_at:
        lda     #<fname1
        sta     zq
        lda     #>fname1
        sta     zq+1
        ; falls through

; The file name at linebuf,X to (zq) with EOL: leading spaces skipped,
; "D1:" first when it names no device ("D:" becomes "D1:"), letters in upper
; case; it ends at a comma, a space or EOL, where X is left.  Y: the EOL.
get_fname:
        lda     linebuf,x
        cmp     #' '
        bne     :+
        inx
        bne     get_fname                ; always
:       ldy     #0
        and     #$DF
        cmp     #'D'
        bne     @d1
        lda     linebuf+1,x
        cmp     #':'
        beq     @dcolon
        lda     linebuf+2,x
        cmp     #':'
        bne     @d1
        lda     linebuf+1,x
        inx
        bne     @dev                    ; always
@dcolon:lda     #'1'
@dev:   inx
        inx
        .byte   $2C                     ; skips the next lda
@d1:    lda     #'1'
        pha
        lda     #'D'
        sta     (zq),y
        iny
        pla
        sta     (zq),y
        iny
        lda     #':'
        sta     (zq),y
        iny
@name:  lda     linebuf,x
        cmp     #EOL
        beq     @end
        cmp     #','
        beq     @end
        cmp     #' '
        beq     @end
        cmp     #'a'
        bcc     :+
        cmp     #'z'+1
        bcs     :+
        and     #$DF
:       sta     (zq),y
        inx
        iny
        cpy     #40
        bcc     @name
@end:   lda     #EOL
        sta     (zq),y
        rts

; Prints A/Y (the question) and reads a drive number ("2", "D2", "D2:")
; into drive and fname1 ("D2:").
ask_drive:
        jsr     print
        jsr     input
        ldx     #0
@l:     lda     linebuf,x
        inx
        cmp     #'1'
        bcc     :+
        cmp     #'9'
        bcc     @num
:       cpx     #3
        bcc     @l
        lda     #<t_nodrive
        ldy     #>t_nodrive
        jmp     say
@num:   sta     fname1+1
        and     #$0F
        sta     drive
        lda     #'D'
        sta     fname1
        lda     #':'
        sta     fname1+2
        lda     #EOL
        sta     fname1+3
        rts

; Asks before a change: anything but Y goes back to the menu.
confirm:
        lda     #<t_sure
        ldy     #>t_sure
        jsr     print
        lda     #<fname1
        ldy     #>fname1
        jsr     print_line
        jsr     input
        and     #$DF
        cmp     #'Y'
        beq     :+
        jmp     select
:       rts

; A line from E: into linebuf; its first character in A (EOL after an error).
input:
        ldx     #0
        jsr     get_line
        bpl     :+
        lda     #EOL
        sta     linebuf
:       lda     linebuf
        rts

; GET RECORD on IOCB X into linebuf; N set on an error.
get_line:
        lda     #<linebuf
        ldy     #>linebuf
        jsr     set_buf
        lda     #LINEMAX
        ; falls through

; GET CHARACTERS (or RECORD) of A bytes on IOCB X into its buffer.
get_chars:
        sta     ICBLL,x
        lda     #0
        sta     ICBLH,x
        lda     #GETREC
        cpx     #SRC
        bne     cio_x
        lda     #GETCHR
        bne     cio_x                   ; always

; Prints the zero-ended text A/Y, then the next item.
say:
        jsr     print
        jmp     select

; Prints the zero-ended text A/Y.
print:
        ldx     #0
        .byte   $2C                     ; skips the next ldx
; Prints the EOL-ended text A/Y with its EOL.
print_line:
        ldx     #EOL
        sta     zp
        sty     zp+1
        stx     ytmp
        ldy     #0
@len:   lda     (zp),y
        iny
        cmp     ytmp
        bne     @len
        cpx     #0
        bne     :+
        dey                             ; the zero is not printed
:       tya
        ldx     #0
        sta     ICBLL
        stx     ICBLH
        lda     zp
        ldy     zp+1
        jsr     set_buf
        lda     #PUTCHR
        ; falls through

; CIO command A on IOCB X.
cio_x:
        sta     ICCOM,x
        jmp     CIOV

; ICBAL/ICBAH of IOCB X := A/Y.
set_buf:
        sta     ICBAL,x
        tya
        sta     ICBAH,x
        rts

set_fname1:
        pha
        lda     #<fname1
        ldy     #>fname1
        jsr     set_buf
        pla
        rts

; OPEN IOCB X in mode A: fname1, or the name set before for open_x.
open_fname1:
        jsr     set_fname1
        jsr     open_x
        bpl     :+
        jmp     error
:       rts
open_x:
        sta     ICAX1,x
        lda     #0
        sta     ICAX2,x
        lda     #OPEN
        bne     cio_x                   ; always

close_x:
        lda     #CLOSE
        bne     cio_x                   ; always

close_files:
        ldx     #SRC
        jsr     close_x
        ldx     #DST
        jsr     close_x
        ldx     #DIR
        jmp     close_x

; Shows "ERROR- nnn" for status Y, then the next item.
error:
        sty     status
        jsr     close_files
        lda     #<t_error
        ldy     #>t_error
        jsr     print
        lda     status
        ldx     #'0'-1
        sec
@h:     inx
        sbc     #100
        bcs     @h
        adc     #100
        stx     numtext
        ldx     #'0'-1
        sec
@t:     inx
        sbc     #10
        bcs     @t
        adc     #'0'+10
        stx     numtext+1
        sta     numtext+2
        lda     #EOL
        sta     numtext+3
        lda     #<numtext
        ldy     #>numtext
        jsr     print_line
        jmp     select

; ---------------------------------------------------------------------------
; Memory and the machine.

; The copy buffer: from MEMLO, or above the cartridge's memory (its APPMHI
; and BASIC's top of memory) when that lies below this program, up to it.
bounds:
        lda     MEMLO
        sta     buflo
        lda     MEMLO+1
        sta     bufhi
        jsr     cart_present
        bcs     @size
        ldx     APPMHI
        ldy     APPMHI+1
        jsr     @above
        ldx     $90                     ; BASIC's MEMTOP
        ldy     $91
        jsr     @above
@size:  lda     #<start
        sec
        sbc     buflo
        sta     buflen
        lda     #>start
        sbc     bufhi
        sta     buflen+1
        rts
@above: cpy     #>(start - $100)        ; a page at least stays for copying
        bcs     @no
        cpx     buflo
        tya
        sbc     bufhi
        bcc     @no
        stx     buflo
        sty     bufhi
@no:    rts

; Carry clear when a cartridge is present: the OS's test ($BFFC zero and
; $BFFB not writable).
        .export cart_present            ; the label file names it for the 6502 tests
cart_present:
        lda     $BFFC
        bne     @no
        lda     $BFFB
        inc     $BFFB
        cmp     $BFFB
        sta     $BFFB
        bne     @no
        clc
        rts
@no:    sec
        rts

; Boot sectors 1-3 (128 bytes each) of DUNIT with DCOMND, bootbuf.
boot_sio:
        lda     #<bootbuf
        sta     DBUFLO
        lda     #>bootbuf
        sta     DBUFHI
        lda     #1
        sta     DAUX1
@sec:   lda     #0
        sta     DAUX2
        sta     DBYTHI
        lda     #128
        sta     DBYTLO
        ldx     #$40
        lda     DCOMND
        cmp     #'R'
        beq     :+
        ldx     #$80
:       stx     DSTATS
        lda     DUNIT
        pha
        jsr     sio_go
        pla
        sta     DUNIT
        lda     DBUFLO
        clc
        adc     #128
        sta     DBUFLO
        bcc     :+
        inc     DBUFHI
:       inc     DAUX1
        lda     DAUX1
        cmp     #4
        bcc     @sec
        rts

; SIO to the target drive with the DCB set; an error is shown.
sio_target:
        lda     drive
        sta     DUNIT
sio_go:
        lda     #$31
        sta     DDEVIC
        lda     #7
        sta     DTIMLO
        jsr     SIOV
        tya
        bpl     :+
        jmp     error
:       rts

        .segment "RODATA"
itemkeys: .byte "ABCDEFGHIL"
nitems = * - itemkeys
        .define ITEMS item_dir-1, item_cart-1, item_copy-1, item_delete-1, item_rename-1, item_lock-1, \
                item_unlock-1, item_dosfiles-1, item_format-1, item_run-1
itemlo: .lobytes ITEMS
itemhi: .hibytes ITEMS
        .assert * - itemlo = 2 * nitems, error, "a routine for each item key"
boothdr:.byte   0, 3, <$0700, >$0700, <VXDOS_START, >VXDOS_START
dosnames:
        .byte   "D1:DOS.SYS", EOL
dosnames2:
        .byte   "D1:MENU.SYS", EOL
ename:  .byte   "E:", EOL
menutext:
        .byte   EOL, "VESTRIX DOS MENU", EOL, EOL
        .byte   "A. DIRECTORY      H. WRITE DOS FILES", EOL
        .byte   "B. CARTRIDGE      I. FORMAT DISK", EOL
        .byte   "C. COPY FILE      L. RUN BINARY FILE", EOL
        .byte   "D. DELETE FILE(S)", EOL
        .byte   "E. RENAME FILE", EOL
        .byte   "F. LOCK FILE", EOL
        .byte   "G. UNLOCK FILE", EOL, 0
selecttext: .byte EOL, "SELECT ITEM OR RETURN FOR MENU", EOL, 0
t_dir:      .byte "DIRECTORY--SEARCH SPEC?", EOL, 0
t_copy:     .byte "COPY--FROM, TO?", EOL, 0
t_delete:   .byte "DELETE FILE SPEC?", EOL, 0
t_rename:   .byte "RENAME--OLD NAME, NEW?", EOL, 0
t_lock:     .byte "WHAT FILE(S)?", EOL, 0
t_format:   .byte "FORMAT WHICH DRIVE?", EOL, 0
t_run:      .byte "RUN WHICH BINARY FILE?", EOL, 0
t_dosfiles: .byte "WRITE DOS FILES TO WHICH DRIVE?", EOL, 0
t_sure:     .byte "TYPE Y TO CONFIRM ", 0
t_copying:  .byte "COPYING ", 0
t_error:    .byte "ERROR- ", 0
t_nocart:   .byte "NO CARTRIDGE", EOL, 0
t_fromto:   .byte "GIVE FROM,TO", EOL, 0
t_itself:   .byte "A FILE CANNOT BE COPIED ONTO ITSELF", EOL, 0
t_notbin:   .byte "NOT A BINARY LOAD FILE", EOL, 0
t_nodrive:  .byte "NO DRIVE NUMBER", EOL, 0
t_noboot:   .byte "D1: HAS NO VESTRIX DOS BOOT SECTORS", EOL, 0
codeend:
        .assert selecttext - menutext < 255, error, "the menu text must stay below 255 bytes"

        .segment "BSS"
; the names are built in this page (name_of takes its high byte from fname1)
fname1:  .res    44
fname2:  .res    44
srcname:.res    44
dstname:.res    44
linebuf:.res    LINEMAX
word:   .res    4
numtext:.res    4
status: .res    1
drive:  .res    1
ytmp:   .res    1
outpos: .res    1
ncount: .res    1
nindex: .res    1
buflo:  .res    1
bufhi:  .res    1
buflen: .res    2
names:  .res    11 * NAMES
bootbuf:.res    384
        .assert >fname1 = >(dstname + 43), error, "the name buffers must share a page"

        .segment "RUNHDR"
        .word   RUNAD, RUNAD + 1, start
