; Vestrix DOS: the resident file manager.  It is the D: device of the OS's
; handler table for D1: to D8: on DOS 2.0 / 2.5 disks in single, enhanced
; (DOS 2.5, second VTOC in sector 1024) and double density, and on MyDOS
; disks: sub-directories (names joined by ':' or '>', "D1:GAMES:PAC.COM";
; XIO 42 or 34 makes one, XIO 41 sets the drive's default directory) and
; large disks (bitmap over several VTOC sectors, 16-bit links).  DOS.SYS is
; this image: the boot record loads it by its sector chain to $07CB and the
; OS calls its first byte through DOSINI at boot and after every RESET.
;
; Every handler entry keeps the stack pointer CIO called it with, so any
; routine below may end the whole call with `fail` (status in Y).

        .include "atari.inc"
        .macpack longbranch

zbuf    = $43                   ; the current file's sector buffer
zdir    = $45                   ; the current directory entry in dirbuf
zp      = $47                   ; scratch pointer
fcbn    = $49                   ; the IOCB of the call (/16): the FMS's last zero-page byte
ICAX3Z  = $2C                   ; NOTE results, also in the IOCB

HS_LENGTH = 545                 ; the server's high-speed SIO routine
NFILES  = 3                     ; sector buffers, so files open at once
DIRSEC  = 361
VTOCSEC = 360
PATTERN = 200                   ; where a directory listing keeps its pattern

; error codes
E_EOF      = 136
E_NOTOPEN  = 133
E_WRONLY   = 131
E_RDONLY   = 135
E_DRIVE    = 160
E_FILES    = 161
E_FULL     = 162
E_FILENO   = 164
E_NAME     = 165
E_POINTLEN = 166
E_LOCKED   = 167
E_COMMAND  = 168
E_DIRFULL  = 169
E_NOTFOUND = 170
E_POINT    = 171

; file modes (ICAX1 of OPEN)
M_READ   = 4
M_DIR    = 6
M_WRITE  = 8
M_APPEND = 9
M_UPDATE = 12

        .segment "CODE"
dosstart:
        jmp     init
handler:
        .word   d_open-1, d_close-1, d_get-1, d_put-1, d_status-1, d_special-1
        jmp     init
        .assert * - dosstart = 18, error, "the MEMLO field must stay at offset 18"
        .word   dosend                  ; what MEMLO becomes, for the host's tools
        .assert * - dosstart = 20, error, "the menu's run entry must stay at offset 20"
        jmp     runbin                  ; for the DOS menu: load and run file A/Y

; ---------------------------------------------------------------------------
; Initialisation: after the boot and after every RESET.

init:
        ldx     #0
@find:  lda     HATABS,x
        beq     @put
        cmp     #'D'
        beq     @put
        inx
        inx
        inx
        cpx     #33
        bcc     @find
        bcs     @mem
@put:   lda     #'D'
        sta     HATABS,x
        lda     #<handler
        sta     HATABS+1,x
        lda     #>handler
        sta     HATABS+2,x
@mem:   ldx     #cleared - fmode - 1    ; no file open, nothing cached, no
        lda     #0                      ; default directory, speeds unknown
@clr:   sta     fmode,x                 ; (a drive may have been changed)
        dex
        bpl     @clr
        ldx     #NFILES-1
        lda     #$FF
@buf:   sta     bufown,x
        dex
        bpl     @buf
        lda     booted                  ; (the fetch goes by plain SIO: no
        bne     :+                      ; speed known yet)
        jsr     hs_fetch
:       ldx     #<dosend
        ldy     #>dosend
        lda     hsok
        beq     :+
        ldx     #<hsend
        ldy     #>hsend
:       stx     MEMLO
        sty     MEMLO+1
        lda     #<dosvec
        sta     DOSVEC
        lda     #>dosvec
        sta     DOSVEC+1
        lda     booted
        bne     @done
        inc     booted
        jmp     autorun
@done:  rts

; The DCB for a read of command A into buffer X/Y, without a sector (DAUX
; 0); A is kept, X := 0.
sio_cmd:
        sta     DCOMND
        stx     DBUFLO
        sty     DBUFHI
        ldx     #$40
        stx     DSTATS
        ldx     #0
        stx     DAUX1
        stx     DAUX2
        rts

; ---------------------------------------------------------------------------
; The DOS menu (MENU.SYS): BASIC's DOS command, and the end of a boot or a
; RESET without a cartridge, come here through DOSVEC.  Without the file on
; D1: the cartridge gets a warm start (a BASIC program stays); without a
; cartridge a line says so and a key tries again.
dosvec:
        lda     #<menuname
        ldy     #>menuname
        jsr     binload                 ; returns only when it did not start
        lda     $BFFC                   ; the OS's test for a cartridge
        bne     @none
        lda     $BFFB
        inc     $BFFB
        cmp     $BFFB
        sta     $BFFB
        bne     @none
        jmp     WARMSV
@none:  ldx     #0
        lda     #PUTREC
        sta     ICCOM
        lda     #<nomenu
        sta     ICBAL
        lda     #>nomenu
        sta     ICBAL+1
        lda     #nomenulen
        sta     ICBLL
        stx     ICBLH
        jsr     CIOV
        lda     #$FF
        sta     CH
@key:   cmp     CH
        beq     @key
        sta     CH
        bne     dosvec                  ; always

; The menu's way to run a program: the menu may be overwritten by it, so
; the DOS loads it and goes back through DOSVEC when it returns.
runbin:
        jsr     binload
        jmp     (DOSVEC)

; Loads the binary load file named at A/Y through IOCB 1 and jumps through
; RUNAD (the caller's return when the file sets none); returns at once when
; it cannot be opened or is no binary load file.
binload:
        sta     ICBAL+$10
        sty     ICBAL+$11
        jsr     @close                  ; a caller may have left IOCB 1 open
        lda     #M_READ
        sta     ICAX1+$10
        lda     #OPEN
        jsr     cio1
        bmi     @close
        jsr     getword
        bcs     @close
        and     wordbuf
        cmp     #$FF
        bne     @close
        lda     #<rtsstub
        sta     RUNAD
        lda     #>rtsstub
        sta     RUNAD+1
        bne     @seg                    ; always
@run:   jsr     @close
        jmp     (RUNAD)
@init:  jmp     (INITAD)
@close: lda     #CLOSE
        jmp     cio1
@seg:   lda     #<rtsstub
        sta     INITAD
        lda     #>rtsstub
        sta     INITAD+1
        jsr     getword
        bcs     @run
        and     wordbuf
        cmp     #$FF
        bne     @start
        jsr     getword                 ; $FFFF before a later segment
        bcs     @run
@start: lda     wordbuf
        sta     segstart
        lda     wordbuf+1
        sta     segstart+1
        jsr     getword
        bcs     @run
        lda     segstart
        sta     ICBAL+$10
        lda     segstart+1
        sta     ICBAL+$11
        lda     wordbuf
        sec
        sbc     segstart
        sta     ICBLL+$10
        lda     wordbuf+1
        sbc     segstart+1
        sta     ICBLL+$11
        bcc     @run                    ; end below start: no file of ours
        inc     ICBLL+$10
        bne     @get
        inc     ICBLL+$11
@get:   lda     #GETCHR
        jsr     cio1
        bmi     @run
        jsr     @init
        jmp     @seg

; CIO command A on IOCB 1.
cio1:   ldx     #$10
        sta     ICCOM,x
        jmp     CIOV

; two bytes of IOCB 1 into wordbuf, A = the second; carry set on an error
getword:
        lda     #<wordbuf
        sta     ICBAL+$10
        lda     #>wordbuf
        sta     ICBAL+$11
        lda     #2
        sta     ICBLL+$10
        lda     #0
        sta     ICBLL+$11
        lda     #GETCHR
        jsr     cio1
        cpy     #$80                    ; carry: the error
        lda     wordbuf+1
        rts

; ---------------------------------------------------------------------------
; Handler entries.

; Common start: remembers the IOCB and the stack; A is kept.
enter:
        stx     iocbx
        pha
        txa
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sta     fcbn
        tsx
        inx                             ; the pushed A
        inx                             ; and the return address
        inx
        stx     savesp
        pla
        rts

; The errors several places end a call with; each entry's load skips
; the next ones' (BIT abs).
e_name: ldy     #E_NAME
        .byte   $2C
e_fileno:
        ldy     #E_FILENO
        .byte   $2C
e_point:ldy     #E_POINT
        .byte   $2C
e_eof:  ldy     #E_EOF
        .byte   $2C
e_command:
        ldy     #E_COMMAND
        .byte   $2C
e_locked:
        ldy     #E_LOCKED
        ; falls through

; Ends the handler call with status Y.
fail:
        sty     status
        ldx     fcbn                    ; an OPEN that failed gives back its buffer
        lda     fmode,x
        bne     @keep
        ldy     #NFILES-1
@rel:   lda     bufown,y
        cmp     fcbn
        bne     :+
        lda     #$FF
        sta     bufown,y
:       dey
        bpl     @rel
@keep:  ldx     savesp
        txs
        ldy     status
        rts

; STATUS: 1 for an open IOCB; else the named file must be there, unlocked.
d_status:
        jsr     enter
        ldx     fcbn
        lda     fmode,x
        bne     ok
        jsr     select
        jsr     parse_name
        jsr     need_name
        jsr     find_first
        jsr     not_locked
        ; falls through

ok:
        ldy     #1
rtsstub:
        rts

; read (4) and update (12)
open_read:
        jsr     need_name
        jsr     find_first
        lda     ICAX1Z
        cmp     #M_UPDATE
        bne     :+
        jsr     not_locked
:       jsr     buf_alloc
        jsr     take_entry
        jsr     load_sec                ; (X := fcbn)
        lda     ICAX1Z
        sta     fmode,x
        jmp     ok

; The entry found (dent, zdir) becomes the file of this IOCB: number, drive,
; density, directory, link kind (fhigh: $04 16-bit links, $01 a DOS 2.5 file
; with sectors above 719); its first sector goes to sec.
take_entry:
        ldx     fcbn
        lda     dent
        sta     fentry,x
        lda     drive
        ora     dd
        sta     fdrive,x                ; the drive, $20 for double density
        lda     dirbase
        sta     fdirl,x
        lda     dirbase+1
        sta     fdirh,x
        lda     #0
        sta     fdirty,x
        sta     fnsecl,x
        sta     fnsech,x
        tay
        lda     (zdir),y                ; $04: MyDOS's 16-bit links
        and     #4
        sta     fhigh,x
        sta     big
        ldy     #3
        lda     (zdir),y
        sta     secno
        iny
        lda     (zdir),y
        sta     secno+1
        rts

open_write:
        jsr     need_name
        jsr     no_wild
        jsr     buf_alloc
        lda     #0
        jsr     find_from
        bcs     @new
        jsr     not_locked
        jsr     delete_entry
        jsr     vtoc_write
@new:   jsr     find_free
        jsr     alloc
        lda     #$43                    ; open for writing
        ora     vbig
        ldx     #1
        jsr     put_entry
        jsr     take_entry              ; (X := fcbn, fnsecl := 0)
        inc     fnsecl,x
        jsr     set_cur
        lda     #0
        sta     fpos,x
        lda     #M_WRITE
        sta     fmode,x
        jmp     ok

open_append:
        jsr     need_name
        jsr     find_first
        jsr     not_locked
        jsr     buf_alloc
        ldy     #0
        lda     (zdir),y
        pha
        ora     #$41                    ; open for writing: $42 and $03 -> $43
        sta     (zdir),y
        jsr     take_entry
        pla
        and     #$40
        bne     @walk
        inc     fhigh,x                 ; a DOS 2.5 file with sectors above 719
@walk:  jsr     load_sec                ; (X := fcbn)
        inc     fnsecl,x
        bne     :+
        inc     fnsech,x
:       jsr     next_link
        beq     @last
        jmp     @walk
@last:  lda     fcnt,x
        sta     fpos,x
        lda     #M_WRITE
        sta     fmode,x
        jsr     dir_write
        jmp     ok

open_dir:
        lda     fname
        cmp     #' '
        bne     @pat
        ldx     #10
        lda     #'?'
@all:   sta     fname,x
        dex
        bpl     @all
@pat:   jsr     buf_alloc
        ldy     #PATTERN
        ldx     #0
@copy:  lda     fname,x
        sta     (zbuf),y
        iny
        inx
        cpx     #11
        bcc     @copy
        jsr     take_entry              ; drive and directory; fdirty: 1 once
        lda     #0                      ; the free line is out
        sta     fentry,x
        sta     fpos,x
        sta     fcnt,x
        lda     #M_DIR
        sta     fmode,x
close_ok:                               ; (CLOSE of a closed IOCB too)
        jmp     ok

d_close:
        jsr     enter
        ldx     fcbn
        lda     fmode,x
        beq     close_ok
        jsr     use_fcb
        lda     fmode,x
        cmp     #M_WRITE
        bne     @upd
        lda     #0
        sta     lnext
        sta     lnext+1
        lda     fpos,x
        jsr     write_cur
        jsr     file_dir
        jsr     dir_entry
        ldx     fcbn
        ldy     #1
        lda     fnsecl,x
        sta     (zdir),y
        iny
        lda     fnsech,x
        sta     (zdir),y
        ldy     #0
        lda     fhigh,x
        lsr     a
        bcs     @ed
        asl     a                       ; $04 stays for 16-bit links
        ora     #$42
        bne     @flag
@ed:    lda     #$03
@flag:  sta     (zdir),y
        jsr     vtoc_write
        jsr     dir_write
        jmp     @free
@upd:   jsr     flush_upd
@free:  ldx     fcbn
        lda     #0
        sta     fmode,x
        ldy     fbuf,x
        lda     #$FF
        sta     bufown,y
        jmp     ok

d_get:
        jsr     enter
        jsr     use_fcb
        lda     fmode,x
        cmp     #M_DIR
        bne     :+
        lda     fpos,x                  ; a listing's line goes on, or the next
        cmp     fcnt,x
        bcc     d_have
        jmp     dir_get
:       and     #M_READ
        bne     @again
        ldy     #E_WRONLY
        jmp     fail
@again: lda     fpos,x                  ; (X = fcbn, also after next_sec)
        cmp     fcnt,x
        bcc     d_have
        jsr     next_sec
        jmp     @again
d_have: tay
        inc     fpos,x
        lda     (zbuf),y
        ldy     #1
        rts

; Moves a read or update file to its next sector; end of file ends the call.
next_sec:
        jsr     flush_upd
        jsr     get_link
        jsr     next_link
        jeq     e_eof
        jmp     load_sec

; secno := the link lnext; Z set when it ends the chain (0).
next_link:
        lda     lnext+1
        sta     secno+1
        lda     lnext
        sta     secno
        ora     lnext+1
        rts

d_put:
        jsr     enter
        sta     pbyte
        jsr     use_fcb
        lda     fmode,x
        and     #M_WRITE
        bne     :+
        ldy     #E_RDONLY
        jmp     fail
:       lda     fmode,x
        cmp     #M_UPDATE
        beq     @update
        lda     fpos,x
        cmp     dlen
        bcc     @store
        ; the sector is full: chain a new one
        jsr     alloc
        txa                             ; 2: above 719 on a DOS 2.5 disk
        pha
        lda     secno
        sta     lnext
        lda     secno+1
        sta     lnext+1
        lda     dlen
        jsr     write_cur
        jsr     next_link
        jsr     set_cur
        lda     #0
        sta     fpos,x
        inc     fnsecl,x
        bne     :+
        inc     fnsech,x
:       pla
        beq     @store
        lsr     a
        sta     fhigh,x
@store: ldy     fpos,x
        lda     pbyte
        sta     (zbuf),y
        inc     fpos,x
        jmp     ok
@update:
        lda     fpos,x
        cmp     fcnt,x
        bcc     @over
        jsr     next_sec                ; (X := fcbn)
        jmp     @update
@over:  tay
        lda     pbyte
        sta     (zbuf),y
        inc     fpos,x
        lda     #1
        sta     fdirty,x
        jmp     ok

d_special:
        jsr     enter
        lda     ICCOMZ
        cmp     #$26
        bne     :+
        jmp     note
:       cmp     #$25
        bne     :+
        jmp     point
:       ldx     #xio_end - xio_cmd - 1  ; the whole table: no XIO command
        bne     dispatch                ; reaches here below 14 (always)

; OPEN looks its mode up in the table's first part.
d_open:
        jsr     enter
        lda     ICAX1Z
        ldx     #xio_open - xio_cmd - 1

; The drive and the name, then the routine for A in the table from X down.
dispatch:
        pha
        txa
        pha
        jsr     select
        jsr     parse_name
        pla
        tax
        pla
@find:  cmp     xio_cmd,x
        beq     @go
        dex
        bpl     @find
        jmp     e_command
@go:    lda     xio_hi,x
        pha
        lda     xio_lo,x
        pha
        rts

; XIO 41: the drive's default directory becomes the one named (found from
; the default), or the main directory without a name.  One drive at a time
; has a default directory: naming another drive's drops it.
chdir:
        lda     #0
        ldx     fname
        cpx     #' '
        beq     @set
        jsr     find_dir
        lda     dirbase
        sta     cwdl
        lda     dirbase+1
        sta     cwdh
        lda     drive
@set:   sta     cwddrv
        jmp     ok

; XIO 42 (or 34): a sub-directory as MyDOS makes it, 8 empty directory
; sectors on a multiple of 8; a name in use gives 165.
mkdir:
        jsr     need_name
        jsr     no_wild
        lda     #$53
        sta     fmask
        lda     #0
        jsr     find_from
        jcc     name_bad
        jsr     find_free
        jsr     alloc8
        lda     secno
        sta     dirsec
        sta     csec
        lda     secno+1
        sta     dirsec+1
        sta     csec+1
        jsr     dir_empty8
        lda     dent
        jsr     dir_entry
        lda     csec
        sta     secno
        lda     csec+1
        sta     secno+1
        lda     #$10
        ldx     #8
        jsr     put_entry
        jsr     vtoc_write
        jmp     ok

; D:OLD,NEW: every match gets the new name; a '?' of the new name keeps the
; old character there.
rename:
        jsr     need_name
        lda     (ICBALZ),y
        cmp     #','
        beq     :+
        cmp     #' '
        jne     name_bad
:       iny
        ldx     #10
@save:  lda     fname,x
        sta     fname2,x
        dex
        bpl     @save
        jsr     parse_at
        ldx     #10
@swap:  lda     fname,x
        ldy     fname2,x
        sta     fname2,x
        tya
        sta     fname,x
        dex
        bpl     @swap
        lda     fname2
        cmp     #' '
        jeq     name_bad
        jsr     find_first
@each:  jsr     not_locked
        ldx     #0
        ldy     #5
@ch:    lda     fname2,x
        cmp     #'?'
        beq     @keep
        sta     (zdir),y
@keep:  iny
        inx
        cpx     #11
        bcc     @ch
        jsr     dir_write
        jsr     find_next
        bcc     @each
        jmp     ok

delete:
        jsr     need_name
        jsr     find_first
@each:  jsr     not_locked
        jsr     delete_entry
        jsr     find_next
        bcc     @each
        jsr     vtoc_write
        jmp     ok

; XIO 35 locks (sets $20 in the flag), XIO 36 unlocks, every match
lock:
        jsr     need_name
        jsr     find_first
@each:  ldy     #0
        lda     (zdir),y
        ora     #$20
        ldx     ICCOMZ
        cpx     #$23
        beq     :+
        and     #$DF
:       sta     (zdir),y
        jsr     dir_write
        jsr     find_next
        bcc     @each
        jmp     ok

; XIO 254: the drive formats its disk in the density it reports, then an
; empty DOS 2 file system goes on it (DOS 2.5 on enhanced density) with a
; boot sector that refuses to boot: the disk holds no DOS.SYS.
format:
        jsr     vtoc_write              ; another drive's changes first
        ldx     #vzero_end - vfree2 - 1
        lda     #0
:       sta     vfree2,x
        dex
        bpl     :-
        lda     dd
        bne     :+
        lda     dvstat
        and     #$80
        beq     :+
        inc     ved
:       lda     dvstat+2                ; the drive's own format time
        sta     dtime
        lda     #4                      ; (a sector number that gets the
        sta     secno                   ; density's length)
        lda     #0
        sta     secno+1
        lda     #'!'
        ldx     ved
        beq     :+
        lda     #'"'
:       ldx     #<dirbuf
        ldy     #>dirbuf
        jsr     sio_sec
        lda     #7
        sta     dtime
        ; the VTOC
        lda     #0
        tax
:       sta     vtocbuf,x
        sta     dirbuf,x                ; vtoc2 too
        inx
        bne     :-
        lda     #10
        sta     vhint
        lda     #138                    ; enough for the bits of 4-1023
        sta     vlimit
        lda     #<VTOCSEC
        sta     vsec
        lda     #>VTOCSEC
        sta     vsec+1
        lda     #2
        sta     vtocbuf
        lda     #<707
        sta     vtocbuf+1
        sta     vfree
        lda     #>707
        sta     vtocbuf+2
        sta     vfree+1
        lda     ved
        beq     :+
        lda     #<1010
        sta     vtocbuf+1
        lda     #>1010
        sta     vtocbuf+2
        lda     #<303
        sta     vfree2
        lda     #>303
        sta     vfree2+1
:       ldx     #99 - 10                ; 0-719 free (bytes 10-99)
        lda     #$FF
@bits:  sta     vtocbuf+10,x
        dex
        bpl     @bits
        ldx     ved
        beq     @used
        ldx     #121 - 84               ; and 720-1023 in 1024 (bytes 84-121)
@ed:    sta     vtoc2+84,x
        dex
        bpl     @ed
@used:  lda     #$0F                    ; but 0-3: sector 0 and the boot
        sta     vtocbuf+10
        lda     #0                      ; 360-368: the VTOC and the directory
        sta     vtocbuf+55
        asl     vtocbuf+56
        lsr     vtocbuf+56
        asl     vtoc2+84                ; 720: never used by DOS 2.5
        lsr     vtoc2+84
        lda     drive
        sta     vdrv
        lda     dd
        sta     vdd
        lda     #1
        sta     vdirty
        jsr     vtoc_write
        lda     #<DIRSEC
        sta     dirsec
        lda     #>DIRSEC
        sta     dirsec+1
        jsr     dir_empty8
        ; sectors 3, 2, then 1 with the refusing boot record
        lda     #3
        sta     secno
        lda     #0
        sta     secno+1
@boot:  lda     secno
        cmp     #1
        bne     :+
        ldx     #7
@hdr:   lda     noboot,x
        sta     dirbuf,x
        dex
        bpl     @hdr
:       lda     #'W'
        jsr     dirbuf_io
        dec     secno
        bne     @boot
        jmp     ok

; NOTE: the current sector and byte into ICAX3/ICAX4 and ICAX5
note:
        jsr     use_fcb
        ldy     iocbx
        lda     fsecl,x
        sta     ICAX3,y
        sta     ICAX3Z
        lda     fsech,x
        sta     ICAX3+1,y
        sta     ICAX3Z+1
        lda     fpos,x
        sta     ICAX5,y
        jmp     ok

; POINT: reads the sector of ICAX3/ICAX4 (of this file) and goes to ICAX5
point:
        jsr     use_fcb
        lda     fmode,x
        and     #M_READ
        jeq     e_point
        jsr     flush_upd
        ldy     iocbx
        lda     ICAX3,y
        sta     secno
        lda     ICAX3+1,y
        sta     secno+1
        jsr     load_sec
        ldy     iocbx
        lda     ICAX5,y
        cmp     fcnt,x
        beq     :+
        bcc     :+
        ldy     #E_POINTLEN
        jmp     fail
:       sta     fpos,x
        jmp     ok

; The next line of a directory listing: one per matching file, then the
; free sectors.
dir_get:
        lda     fdirty,x
        jne     e_eof
        ldy     #PATTERN
        ldx     #0
@pat:   lda     (zbuf),y
        sta     fname,x
        iny
        inx
        cpx     #11
        bcc     @pat
        jsr     file_dir
        ldy     #$53                    ; files and sub-directories
        sty     fmask
        jsr     find_from
        bcs     @free
        ldx     fcbn
        ldy     dent
        iny
        tya
        sta     fentry,x
        ; "* NAME    EXT 001", ":" before a sub-directory's name
        ldy     #0
        lda     (zdir),y
        asl     a                       ; locked ($20) into C, a directory
        asl     a                       ; ($10) into N
        asl     a
        php
        lda     #' '
        bcc     :+
        lda     #'*'
:       sta     (zbuf),y
        iny
        plp
        bpl     :+
        lda     #':'
        .byte   $2C                     ; skips the lda below
:       lda     #' '
        sta     (zbuf),y
        ldy     #5
@name:  lda     (zdir),y
        dey
        dey
        dey
        sta     (zbuf),y
        iny
        iny
        iny
        iny
        cpy     #16
        bcc     @name
        ldy     #1
        lda     (zdir),y
        sta     num
        iny
        lda     (zdir),y
        sta     num+1
        ldy     #13
        lda     #' '
        sta     (zbuf),y
        iny
        jsr     putnum
        jmp     @end
@free:  jsr     vtoc_load
        lda     vfree
        clc
        adc     vfree2
        sta     num
        lda     vfree+1
        adc     vfree2+1
        sta     num+1
        ldy     #0
        jsr     putnum
        ldx     #0
@txt:   lda     freetext,x
        sta     (zbuf),y
        iny
        inx
        cpx     #freelen
        bcc     @txt
        ldx     fcbn
        lda     #1
        sta     fdirty,x
@end:   lda     #EOL
        sta     (zbuf),y
        iny
        tya
        ldx     fcbn
        sta     fcnt,x
        lda     #0
        sta     fpos,x
        jmp     d_have

; ---------------------------------------------------------------------------
; Files and buffers.

; The directory of this IOCB's file becomes the current one; A := its entry.
file_dir:
        ldx     fcbn
        lda     fdirl,x
        sta     dirbase
        lda     fdirh,x
        sta     dirbase+1
        lda     fentry,x
        rts

; Loads drive, density, link kind, buffer pointer and the sector data length
; of this IOCB's file; not open ends the call. X = fcbn afterwards.
use_fcb:
        ldx     fcbn
        lda     fmode,x
        bne     :+
        ldy     #E_NOTOPEN
        jmp     fail
:       lda     fdrive,x
        and     #$20
        sta     dd
        eor     fdrive,x
        sta     drive
        lda     fhigh,x
        and     #4
        sta     big
        jsr     set_dlen
        ldx     fcbn
        ldy     fbuf,x
        ; falls through

; zbuf := sector buffer Y
set_zbuf:
        lda     buflo,y
        sta     zbuf
        lda     bufhi,y
        sta     zbuf+1
        rts

; dlen: data bytes per sector for dd (125 or 253)
set_dlen:
        lda     #125
        ldx     dd
        beq     :+
        lda     #253
:       sta     dlen
        rts

; Gives this IOCB a free sector buffer (zbuf); none left ends the call.
buf_alloc:
        ldy     #NFILES-1
@l:     lda     bufown,y
        bmi     @free
        dey
        bpl     @l
        ldy     #E_FILES
        jmp     fail
@free:  ldx     fcbn
        txa
        sta     bufown,y
        tya
        sta     fbuf,x
        jmp     set_zbuf

; fsec of this file := sec
set_cur:
        ldx     fcbn
        lda     secno
        sta     fsecl,x
        lda     secno+1
        sta     fsech,x
        rts

; Reads sector sec into the file's buffer and makes it current: carry set
; when it belongs to another file (nothing else changes then).
load_sec:
        ldx     zbuf
        ldy     zbuf+1
        lda     #'R'
        jsr     sio_sec
        jsr     get_link
        ldx     fcbn
        lda     big                     ; 16-bit links carry no file number
        bne     :+
        lda     lfno
        cmp     fentry,x
        beq     :+
        lda     ICCOMZ                  ; another file's sector: 171 for POINT,
        cmp     #$25                    ; 164 otherwise
        jeq     e_point
        jmp     e_fileno
:       jsr     set_cur
        lda     lcnt
        cmp     dlen
        bcc     :+
        lda     dlen
:       sta     fcnt,x
        lda     #0
        sta     fpos,x
        sta     fdirty,x
        rts

; The trailer of the sector in zbuf: lnext, lfno, lcnt; with big the
; link's first byte is its high byte, without a file number.
get_link:
        ldy     dlen
        lda     (zbuf),y
        sta     lnext+1
        lsr     a
        lsr     a
        sta     lfno
        lda     big
        bne     :+
        lda     lnext+1
        and     #3
        sta     lnext+1
:       iny
        lda     (zbuf),y
        sta     lnext
        iny
        lda     (zbuf),y
        sta     lcnt
        rts

; Writes the file's current sector with link lnext and A data bytes.
write_cur:
        ldy     dlen
        iny
        iny
        sta     (zbuf),y
        dey
        lda     lnext
        sta     (zbuf),y
        dey
        ldx     fcbn
        lda     big
        bne     :+
        lda     fentry,x
        asl     a
        asl     a
        .byte   $2C                     ; skips the lda below
:       lda     #0
        ora     lnext+1
        sta     (zbuf),y
        ; falls through

; Writes the file's buffer (zbuf) to its current sector; X = fcbn.
write_fsec:
        lda     fsecl,x
        sta     secno
        lda     fsech,x
        sta     secno+1
        ldx     zbuf
        ldy     zbuf+1
        lda     #'W'
        jmp     sio_sec

; An update file's changed sector goes back to the disk.
flush_upd:                              ; (X = fcbn)
        lda     fdirty,x
        beq     @done
        lda     fmode,x
        cmp     #M_UPDATE
        bne     @done
        lda     #0
        sta     fdirty,x
        jsr     write_fsec
@done:  ldx     fcbn
        rts

; ---------------------------------------------------------------------------
; Names.

; Parses the name after the device ("D:", "Dn:") into fname; Y is left at
; the character that ended it.
; Each name ended by ':' or '>' is a sub-directory (from the drive's
; default directory, or the main one, on) that the rest is looked up in:
; dirbase.
parse_name:
        lda     #$43                    ; files, not sub-directories
        sta     fmask
        ldx     #<DIRSEC
        ldy     #>DIRSEC
        lda     drive
        cmp     cwddrv
        bne     :+
        ldx     cwdl
        ldy     cwdh
:       stx     dirbase
        sty     dirbase+1
        ldy     #0
@dev:   lda     (ICBALZ),y
        iny
        cmp     #':'
        beq     @path
        cpy     #3
        bcc     @dev
        jmp     e_name
@path:  jsr     parse_at
        lda     (ICBALZ),y
        cmp     #':'
        beq     :+
        cmp     #'>'
        bne     @end
:       iny
        tya
        pha
        jsr     find_dir
        pla
        tay
        bne     @path                   ; always
@end:   rts

; The sub-directory named fname becomes dirbase; none ends the call with 170.
find_dir:
        lda     #$10
        sta     fmask
        jsr     find_first
        ldy     #3
        lda     (zdir),y
        sta     dirbase
        iny
        lda     (zdir),y
        sta     dirbase+1
        lda     #$43
        sta     fmask
        rts

; Parses a name from (ICBALZ),y into fname: 8 + 3 characters, space padded,
; '*' fills the rest of its part with '?'.
parse_at:
        ldx     #10
        lda     #' '
@clr:   sta     fname,x
        dex
        bpl     @clr
        inx
        lda     #8
        sta     limit
@ch:    lda     (ICBALZ),y
        cmp     #'a'
        bcc     :+
        cmp     #'z'+1
        bcs     :+
        and     #$DF
:       cmp     #'*'
        bne     @q
@star:  cpx     limit
        bcs     @skip
        lda     #'?'
        sta     fname,x
        inx
        bne     @star
@q:     cmp     #'?'
        beq     @store
        cmp     #'.'
        bne     @alnum
        lda     limit
        cmp     #8
        bne     @end
        ldx     #8
        lda     #11
        sta     limit
        bne     @skip
@alnum: cmp     #'0'
        bcc     @end
        cmp     #'9'+1
        bcc     @store
        cmp     #'A'
        bcc     @end
        cmp     #'Z'+1
        bcs     @end
@store: cpx     limit
        jcs     name_bad
        sta     fname,x
        inx
@skip:  iny
        bne     @ch
@end:   rts

name_bad:                               ; in branch reach of the name checks
        jmp     e_name

need_name:
        lda     fname
        cmp     #' '
        jeq     name_bad
        rts

no_wild:
        ldx     #10
@l:     lda     fname,x
        cmp     #'?'
        jeq     name_bad
        dex
        bpl     @l
        rts

; Carry clear when the entry at zdir matches fname.
match:
        ldx     #0
        ldy     #5
@l:     lda     fname,x
        cmp     #'?'
        beq     @n
        cmp     (zdir),y
        bne     @no
@n:     iny
        inx
        cpx     #11
        bcc     @l
        clc
        rts
@no:    sec
        rts

; ---------------------------------------------------------------------------
; The directory.

; The first file matching fname; none ends the call with 170.
find_first:
        lda     #0
        jsr     find_from
        bcc     :+
        ldy     #E_NOTFOUND
        jmp     fail
:       rts

find_next:
        lda     dent
        clc
        adc     #1
        ; falls through

; The next entry from A on that matches fname and has a flag of fmask
; ($43 files, $10 sub-directories): carry clear with dent and zdir set,
; carry set when there is none.
find_from:
        sta     dent
@l:     lda     dent
        cmp     #64
        bcs     @none
        jsr     dir_entry
        ldy     #0
        lda     (zdir),y
        beq     @none
        bmi     @next
        and     fmask
        beq     @next
        jsr     match
        bcc     @found
@next:  inc     dent
        bne     @l
@none:  sec
@found: rts

; An unused or deleted entry; none ends the call with 169.
find_free:
        lda     #0
@l:     jsr     dir_entry               ; (dent := A)
        ldy     #0
        lda     (zdir),y
        beq     @ok
        bmi     @ok
        ldx     dent
        inx
        txa
        cmp     #64
        bcc     @l
        ldy     #E_DIRFULL
        jmp     fail
@ok:    rts

; zdir := entry A (dent) of the directory at dirbase, its sector read into
; dirbuf unless it is there.
dir_entry:
        sta     dent
        lsr     a
        lsr     a
        lsr     a
        clc
        adc     dirbase
        sta     secno
        lda     dirbase+1
        adc     #0
        sta     secno+1
        lda     drive
        cmp     dirdrv
        bne     @read
        lda     secno
        cmp     dirsec
        bne     @read
        lda     secno+1
        cmp     dirsec+1
        beq     @there
@read:  lda     dd                      ; a 256-byte sector fills vtoc2 too:
        beq     :+                      ; another drive's DOS 2.5 VTOC goes
        lda     ved                     ; out first
        beq     :+
        jsr     vtoc_write
        lda     #0
        sta     vdrv
        sta     ved
:       lda     #0
        sta     dirdrv                  ; nothing valid while reading
        lda     #'R'
        jsr     dirbuf_io
        lda     secno
        sta     dirsec
        lda     secno+1
        sta     dirsec+1
        lda     drive
        sta     dirdrv
@there: lda     dent
        and     #7
        asl     a
        asl     a
        asl     a
        asl     a
        clc
        adc     #<dirbuf
        sta     zdir
        lda     #>dirbuf
        adc     #0
        sta     zdir+1
        rts

dir_write:
        lda     dirsec
        sta     secno
        lda     dirsec+1
        sta     secno+1
        lda     #'W'
        ; falls through

; Command A for sector secno with dirbuf.
dirbuf_io:
        ldx     #<dirbuf
        ldy     #>dirbuf
        jmp     vtoc_io

; Writes 8 empty directory sectors from dirsec on; dirbuf holds no
; directory sector afterwards.
dir_empty8:
        lda     #0
        sta     dirdrv
        ldx     dlen                    ; 128 or 256 bytes: on single density
        inx                             ; vtoc2 stays
        inx
        inx
:       dex
        sta     dirbuf,x
        bne     :-
        ldx     #8
@sec:   txa
        pha
        jsr     dir_write
        inc     dirsec
        bne     :+
        inc     dirsec+1
:       pla
        tax
        dex
        bne     @sec
        rts

; The entry at zdir: flag A, X sectors from secno, named fname; written.
put_entry:
        ldy     #0
        sta     (zdir),y
        iny
        txa
        sta     (zdir),y
        iny
        lda     #0
        sta     (zdir),y
        iny
        lda     secno
        sta     (zdir),y
        iny
        lda     secno+1
        sta     (zdir),y
        ldx     #0
@name:  iny
        lda     fname,x
        sta     (zdir),y
        inx
        cpx     #11
        bcc     @name
        jmp     dir_write

; A locked entry at zdir ends the call with 167; what earlier deletes of
; the call freed reaches the disk first.
not_locked:
        ldy     #0
        lda     (zdir),y
        and     #$20
        bne     :+
        rts
:       jsr     vtoc_write
        jmp     e_locked

; Deletes the entry at zdir/dent and frees its sector chain (read through
; dirbuf, which is therefore read again afterwards).
delete_entry:
        ldy     #0
        lda     (zdir),y
        and     #4
        sta     big
        lda     #$80
        sta     (zdir),y
        ldy     #3
        lda     (zdir),y
        sta     csec
        iny
        lda     (zdir),y
        sta     csec+1
        jsr     dir_write
        lda     #0
        sta     dirdrv
        lda     #<dirbuf
        sta     zbuf
        lda     #>dirbuf
        sta     zbuf+1
        jsr     vtoc_load
@l:     lda     csec
        sta     secno
        ora     csec+1
        beq     @done
        lda     csec+1
        sta     secno+1
        jsr     is_free                 ; a loop or a foreign chain stops here
        bcs     @done
        lda     #'R'
        jsr     dirbuf_io
        jsr     get_link
        lda     big
        bne     :+
        lda     lfno
        cmp     dent
        bne     @done
:       jsr     free_sec
        lda     lnext
        sta     csec
        lda     lnext+1
        sta     csec+1
        jmp     @l
@done:  ldx     fcbn                    ; zbuf back to this file's buffer
        ldy     fbuf,x                  ; (OPEN for writing's)
        jsr     set_zbuf
        lda     dent
        jmp     dir_entry

; ---------------------------------------------------------------------------
; The VTOC: sector 360 with the free count and the bitmap from byte 10 (bit
; 7 of byte 10 is sector 0, a set bit a free sector).  On MyDOS disks with
; a type byte above 2 the bitmap goes on into 359, 358, ... ((type - 2) *
; 256 bytes in all) and files have 16-bit links.  On DOS 2.5 enhanced
; density 1024 holds sectors 720-1023 (bytes 84-121, their count at 122)
; and mirrors 48-719.  One map sector of the drive vdrv is held in vtocbuf
; (vsec), 1024 in vtoc2; the free counts are kept apart (vfree, vfree2) and
; go into 360 and 1024 as these are written.  bpos numbers the map's bytes
; as if 360's went on: sector s is bit s & 7 of byte s / 8 + 10.

vtoc_load:
        lda     vdrv
        cmp     drive
        bne     :+
        rts
:       jsr     vtoc_write
        ldx     #<VTOCSEC
        ldy     #>VTOCSEC
        stx     vsec
        sty     vsec+1
        lda     #'R'
        jsr     vt_io
        lda     vtocbuf+3
        sta     vfree
        lda     vtocbuf+4
        sta     vfree+1
        ldx     #vzero_end - vfree2 - 1
        lda     #0
:       sta     vfree2,x
        dex
        bpl     :-
        lda     #10
        sta     vhint
        lda     vtocbuf
        sec
        sbc     #2
        beq     @one
        bcc     @one
        sta     vlimit+1                ; (type - 2) * 256 bytes of bitmap
        lda     #4
        sta     vbig                    ; and 16-bit links
        bne     @set                    ; always
@one:   ldy     dd                      ; the bitmap of 360 alone
        beq     @sd
        inc     vlimit+1
        bne     @set                    ; always
@sd:    lda     #128
        sta     vlimit
        lda     vtocbuf+1               ; DOS 2.5 enhanced density: 1010 sectors
        cmp     #<1010
        bne     @set
        lda     vtocbuf+2
        cmp     #>1010
        bne     @set
        lda     dirdrv                  ; vtoc2 is the second half of dirbuf
        cmp     drive
        beq     :+
        sty     dirdrv
:       lda     #138
        sta     vlimit
        inc     ved
        lda     #'R'
        jsr     vtoc2_io
        lda     vtoc2+122
        sta     vfree2
        lda     vtoc2+123
        sta     vfree2+1
@set:   lda     drive
        sta     vdrv
        lda     dd
        sta     vdd
        rts

; Command A for the held map sector with vtocbuf, or for 1024 with vtoc2.
vt_io:
        ldx     vsec
        ldy     vsec+1
        stx     secno
        sty     secno+1
        ldx     #<vtocbuf
        ldy     #>vtocbuf
        bne     vtoc_io                 ; always
vtoc2_io:
        ldx     #<1024
        ldy     #>1024
        stx     secno
        sty     secno+1
        ldx     #<vtoc2
        ldy     #>vtoc2
vtoc_io:                                ; buffer X/Y (low/high)
        jmp     sio_sec

; Writes the held map sector, 360 with the free count.
vt_out:
        jsr     is360
        bne     :+
        lda     vfree
        sta     vtocbuf+3
        lda     vfree+1
        sta     vtocbuf+4
:       lda     #'W'
        bne     vt_io                   ; always

; Z set when the held map sector is 360.
is360:
        lda     vsec+1
        cmp     #>VTOCSEC
        bne     :+
        lda     vsec
        cmp     #<VTOCSEC
:       rts

; Map sector X/Y (low/high) becomes the held one, the held one written
; first when changed; secno is kept.
bm_load:
        cpx     vsec
        bne     :+
        cpy     vsec+1
        beq     @done
:       lda     secno
        pha
        lda     secno+1
        pha
        txa
        pha
        tya
        pha
        lda     vdirty
        beq     :+
        jsr     vt_out
:       pla
        sta     vsec+1
        pla
        sta     vsec
        lda     #'R'
        jsr     vt_io
        pla
        sta     secno+1
        pla
        sta     secno
@done:  rts

; Writes what changed of the VTOC (on its own drive): the held map sector,
; 360 with the free count, 1024 with the mirror of 48-719.
vtoc_write:
        lda     vdirty
        beq     @done
        lda     drive
        pha
        lda     dd
        pha
        lda     vdrv
        sta     drive
        lda     vdd
        sta     dd
        lda     #0
        sta     vdirty
        jsr     vt_out
        jsr     is360
        beq     @ed
        ldx     #<VTOCSEC
        ldy     #>VTOCSEC
        jsr     bm_load
        jsr     vt_out
@ed:    lda     ved
        beq     @back
        ldx     #83
:       lda     vtocbuf+16,x
        sta     vtoc2,x
        dex
        bpl     :-
        lda     vfree2
        sta     vtoc2+122
        lda     vfree2+1
        sta     vtoc2+123
        lda     #'W'
        jsr     vtoc2_io
@back:  pla
        sta     dd
        pla
        sta     drive
@done:  rts

; (zp),y := map byte bpos (its sector held); carry set when it lies past
; the map.
map_byte:
        lda     bpos
        cmp     vlimit
        lda     bpos+1
        sbc     vlimit+1
        bcs     @done
        lda     ved
        beq     @my
        ldx     #<vtocbuf
        ldy     #>vtocbuf
        lda     bpos
        cmp     #100
        bcc     @at
        sbc     #16                     ; sectors 720-1023 in 1024
        ldx     #<vtoc2
        ldy     #>vtoc2
        bne     @at                     ; always
@my:    lda     bpos+1                  ; k: the map sector is 360 - k
        ldx     dd
        bne     :+
        lda     bpos
        asl     a
        lda     bpos+1
        rol     a
:       sta     zp
        lda     #<VTOCSEC
        sec
        sbc     zp
        tax
        ldy     #>VTOCSEC
        jsr     bm_load
        lda     bpos
        ldx     dd
        bne     :+
        and     #$7F
:       ldx     #<vtocbuf
        ldy     #>vtocbuf
@at:    stx     zp
        sty     zp+1
        tay
        clc
@done:  rts

; bpos and (zp),y := the map byte of sector secno, A := its mask; carry
; set when the map does not cover it.
bit_of:
        lda     secno+1
        sta     bpos+1
        lda     secno
        lsr     bpos+1
        ror     a
        lsr     bpos+1
        ror     a
        lsr     bpos+1
        ror     a
        clc
        adc     #10
        sta     bpos
        bcc     :+
        inc     bpos+1
:       jsr     map_byte
        bcs     @done
        lda     secno
        and     #7
        tax
        lda     bitmask,x
@done:  rts

; X := 0 for the count of vfree, 2 for vfree2 (DOS 2.5 sectors above 719);
; alloc keeps it.
cnt_x:
        ldx     #0
        lda     ved
        beq     @done
        lda     bpos
        cmp     #100
        bcc     @done
        ldx     #2
@done:  rts

; Takes the lowest free sector into secno (alloc), or for a sub-directory
; the first free group of 8 from sector 368 on that starts on a multiple
; of 8, secno its first (alloc8); none ends the call with 162.
alloc:  lda     #0
        .byte   $2C                     ; skips the lda below
alloc8: lda     #$FF
        sta     want
        jsr     vtoc_load
        lda     vhint                   ; no free sector below the hint
        ldx     vhint+1
        ldy     want
        beq     :+
        lda     #(368 / 8 + 10)
        ldx     #0
:       sta     bpos
        stx     bpos+1
@scan:  jsr     map_byte
        bcs     @full
        ldx     want
        lda     (zp),y
        beq     @next
        cpx     #0
        beq     @found
        cmp     #$FF
        beq     @found
@next:  inc     bpos
        bne     @scan
        inc     bpos+1
        bne     @scan                   ; always
@full:  ldy     #E_FULL
        jmp     fail
@found: ldx     want
        bne     @group
        ldx     #0
@bit:   asl     a
        bcs     :+
        inx
        bne     @bit                    ; always
:       jsr     set_hint
        lda     bitmask,x
        eor     #$FF
        and     (zp),y
        sta     (zp),y
        lda     #1
        bne     @take                   ; always
@group: lda     #0
        sta     (zp),y
        tax                             ; from bit 0
        lda     #8
@take:  sta     num
        stx     num+1
        lda     bpos
        sec
        sbc     #10
        sta     secno
        lda     bpos+1
        sbc     #0
        sta     secno+1
        asl     secno
        rol     secno+1
        asl     secno
        rol     secno+1
        asl     secno
        rol     secno+1
        lda     secno
        ora     num+1
        sta     secno
        jsr     cnt_x
        lda     vfree,x
        sec
        sbc     num
        sta     vfree,x
        bcs     :+
        dec     vfree+1,x
:       lda     #1
        sta     vdirty
        rts

; Carry set when sector secno is marked free (or lies outside the map).
is_free:
        jsr     bit_of
        bcs     @done
        and     (zp),y
        beq     @done
        sec
@done:  rts

; Marks secno free, counts it and lowers the hint.
free_sec:
        jsr     mark_free
        bcs     @done
        jsr     cnt_x
        inc     vfree,x
        bne     :+
        inc     vfree+1,x
:       lda     bpos
        cmp     vhint
        lda     bpos+1
        sbc     vhint+1
        bcs     :+
        jsr     set_hint
:       lda     #1
        sta     vdirty
        clc
@done:  rts

; vhint := bpos
set_hint:
        lda     bpos
        sta     vhint
        lda     bpos+1
        sta     vhint+1
        rts

; Sets the free bit of secno.
mark_free:
        jsr     bit_of
        bcs     @done
        ora     (zp),y
        sta     (zp),y
@done:  rts

; ---------------------------------------------------------------------------
; The drive.

; The drive of ICDNOZ: checks the number and asks its density.
select:
        lda     ICDNOZ
        beq     @bad
        cmp     #9
        bcc     :+
@bad:   ldy     #E_DRIVE
        jmp     fail
:       sta     drive
        jsr     hs_speed
        lda     #'S'
        ldx     #<dvstat
        ldy     #>dvstat
        jsr     sio_cmd
        stx     DBYTHI
        lda     #4
        sta     DBYTLO
        jsr     sio_go
        lda     dvstat
        and     #$20
        sta     dd
        jsr     set_dlen
        lda     #0
        sta     dirdrv                  ; the disk may have been changed
        lda     vdirty
        bne     :+
        sta     vdrv
:       rts

; With the routine fetched, asks drive once (per initialisation) for its
; speed byte: a drive that has none, or that answers no '?', keeps plain SIO.
hs_speed:
        lda     hsok
        beq     @done
        ldx     drive
        lda     hsknown-1,x
        bne     @done
        lda     #'?'                    ; one byte, by plain SIO (not known yet)
        ldx     #<dvstat
        ldy     #>dvstat
        jsr     sio_cmd
        stx     DBYTHI
        inx
        stx     DBYTLO
        jsr     sio_try
        ldx     drive
        tay                             ; the status: negative on an error
        bmi     @plain
        lda     dvstat
        sta     hsdiv-1,x
        lda     #$80
        .byte   $2C                     ; skips the lda below
@plain: lda     #1
        sta     hsknown-1,x
@done:  rts

; Command A for sector sec of drive with buffer X/Y; 128 bytes for sectors
; 1-3 and on single-density drives. An error ends the call.
sio_sec:
        jsr     sio_cmd
        cmp     #'W'
        bne     :+
        ldx     #$80
        stx     DSTATS
:       lda     secno
        sta     DAUX1
        lda     secno+1
        sta     DAUX2
        ldx     #$80
        ldy     #0
        lda     dd
        beq     @short
        lda     secno+1
        bne     @long
        lda     secno
        cmp     #4
        bcc     @short
@long:  ldx     #0
        iny
@short: stx     DBYTLO
        sty     DBYTHI
sio_go:
        jsr     sio_try
        bpl     :+
        jmp     fail
:       rts

; sio_go's transfer, its status in A and Y (N set on an error).
sio_try:
        lda     #$31
        sta     DDEVIC
        lda     drive
        sta     DUNIT
        lda     dtime
        sta     DTIMLO
        ldx     drive
        lda     hsknown-1,x
        bpl     @plain
        lda     hsdiv-1,x
        sta     dosend+3                ; the routine's POKEY divisor
        jsr     dosend
        tya
        rts
@plain: jsr     SIOV
        tya
        rts

; Writes num (16 bits) in decimal, at least 3 digits, to (zbuf),y.
putnum:
        ldx     #0
        stx     started
@pow:   lda     #'0'
        sta     digit
@sub:   lda     num
        cmp     powlo,x
        lda     num+1
        sbc     powhi,x
        bcc     @emit
        lda     num
        sbc     powlo,x
        sta     num
        lda     num+1
        sbc     powhi,x
        sta     num+1
        inc     digit
        bne     @sub
@emit:  lda     digit
        cmp     #'0'
        bne     @print
        lda     started
        bne     @print
        cpx     #2
        bcc     @skip
@print: inc     started
        lda     digit
        sta     (zbuf),y
        iny
@skip:  inx
        cpx     #5
        bcc     @pow
        rts


; Run once after the boot, from where the first sector buffer will be (the
; last one handed out): the high-speed routine's fetch and the start of
; AUTORUN.SYS, whose name is read before any buffer is taken.
        .segment "ONCE"
once:
; Once after the boot: D1:'s high-speed SIO routine, when its server has one
; of the length this DOS keeps room for, goes right after the buffers (MEMLO
; rises by its length, and stays so after RESET).  Without it plain SIO.
hs_fetch:
        lda     #1
        sta     drive
        lda     #'h'
        ldx     #<dvstat
        ldy     #>dvstat
        jsr     hs_cmd
        bmi     @none
        lda     dvstat
        cmp     #<HS_LENGTH
        bne     @none
        lda     dvstat+1
        cmp     #>HS_LENGTH
        bne     @none
        lda     #'i'
        ldx     #<dosend
        ldy     #>dosend
        jsr     hs_cmd
        bmi     @none
        inc     hsok
@none:  rts

; A read command of the high-speed protocol to drive, buffer YX: 'h' two
; bytes, 'i' the routine (loaded there); N set on error.
hs_cmd:
        jsr     sio_cmd
        inx
        inx
        cmp     #'h'
        beq     @len
        lda     DBUFLO                  ; 'i': loaded where it goes
        sta     DAUX1
        lda     DBUFHI
        sta     DAUX2
        ldx     #<HS_LENGTH
        lda     #>HS_LENGTH
        bne     @hi                     ; always
@len:   lda     #0
@hi:    stx     DBYTLO
        sta     DBYTHI
        jmp     sio_try

; Loads and starts D1:AUTORUN.SYS (a binary load file) once after the boot.
autorun:
        lda     #<arname
        ldy     #>arname
        jmp     binload

arname: .byte   "D:AUTORUN.SYS", EOL
once_end:
        .assert once_end - once <= 256, error, "the boot-time code must fit in buf0"

        .segment "DATA"
; OPEN's modes (read, update, write, append, directory), then the XIO
; commands with a name: rename, delete, lock, unlock, format, and as MyDOS
; has them set the default directory, make a directory (42 and 34)
xio_cmd:.byte   M_READ, M_UPDATE, M_WRITE, M_APPEND, M_DIR
xio_open:
        .byte   $20, $21, $23, $24, $FE, $29, $2A, $22
xio_end:
xio_lo: .byte   <(open_read-1), <(open_read-1), <(open_write-1)
        .byte   <(open_append-1), <(open_dir-1)
        .byte   <(rename-1), <(delete-1), <(lock-1), <(lock-1)
        .byte   <(format-1), <(chdir-1), <(mkdir-1), <(mkdir-1)
xio_hi: .byte   >(open_read-1), >(open_read-1), >(open_write-1)
        .byte   >(open_append-1), >(open_dir-1)
        .byte   >(rename-1), >(delete-1), >(lock-1), >(lock-1)
        .byte   >(format-1), >(chdir-1), >(mkdir-1), >(mkdir-1)
powlo:  .byte   <10000, <1000, <100, <10, <1
powhi:  .byte   >10000, >1000, >100, >10, >1
bitmask:.byte   $80, $40, $20, $10, $08, $04, $02, $01
buflo:  .byte   <buf0, <buf1, <buf2
bufhi:  .byte   >buf0, >buf1, >buf2
freetext:
        .byte   " FREE SECTORS"
freelen = * - freetext
nomenu: .byte   "NO "
menuname:.byte  "D1:MENU.SYS", EOL      ; also the end of the line
nomenulen = * - nomenu
booted: .byte   0                       ; set after the first initialisation
hsok:   .byte   0                       ; the high-speed routine is at dosend
dtime:  .byte   7                       ; SIO timeout of the next command
; a boot sector of one sector whose continuation fails the boot (SEC, RTS)
noboot: .byte   0, 1, <$0700, >$0700, <$0700, >$0700, $38, $60

; The boot record's part below $07CB is not needed once the DOS runs: the
; small state lives there, the buffers after the DOS.
        .segment "LOWBSS"
; cleared by init: per IOCB (0-7) the mode, the cached sectors' drives, the
; drive with a default directory, per drive (1-8) 0 speed not asked yet, 1
; plain SIO, $80 the routine with hsdiv
fmode:  .res    8
vdrv:   .res    1
vdirty: .res    1
dirdrv: .res    1
cwddrv: .res    1
hsknown:.res    8
cleared:
cwdl:   .res    1                       ; the default directory of cwddrv
cwdh:   .res    1
fdrive: .res    8
fdirl:  .res    8                       ; the file's directory
fdirh:  .res    8
fbuf:   .res    8
fentry: .res    8
fsecl:  .res    8
fsech:  .res    8
fpos:   .res    8
fcnt:   .res    8
fnsecl: .res    8
fnsech: .res    8
fdirty: .res    8
fhigh:  .res    8
bufown: .res    NFILES
; the call in progress
iocbx:  .res    1
savesp: .res    1
pbyte:  .res    1
status  = pbyte                         ; set only when the call ends
drive:  .res    1
dd:     .res    1
dlen:   .res    1
secno:  .res    2
csec:   .res    2
num     = csec                          ; putnum's and alloc's
dent:   .res    1
limit   = dent                          ; parse_at's, before any lookup
lnext:  .res    2
lfno:   .res    1
lcnt:   .res    1
digit   = lfno                          ; putnum's, in listings only
started = lcnt
fname:  .res    11
fname2: .res    11                      ; also AUTORUN.SYS's words at boot
wordbuf = fname2
segstart = fname2 + 2
dvstat: .res    4
vdd:    .res    1
want:   .res    1
hsdiv:  .res    8
dirsec: .res    2

; the MyDOS state: directories, the held map sector, free counts
dirbase:.res    2
fmask:  .res    1
big:    .res    1
vsec:   .res    2
vfree:  .res    2                       ; vfree2 must follow (cnt_x)
vfree2: .res    2                       ; from here to vzero_end: cleared
vlimit: .res    2                       ; when a VTOC is loaded
vhint:  .res    2
ved:    .res    1
vbig:   .res    1
vzero_end:
bpos:   .res    2

        .segment "BSS"
        .res    256 - (once_end - once) ; buf0, after the boot-time code
buf0    = once
vtocbuf:.res    256
dirbuf: .res    128
vtoc2:  .res    128                     ; 1024 (single density only), or the
                                        ; second half of a 256-byte dirbuf
buf1:   .res    256
buf2:   .res    256
dosend:
hsend   = dosend + HS_LENGTH             ; MEMLO with the high-speed routine
