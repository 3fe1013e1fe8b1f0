; Vestrix DOS: the resident file manager.  It is the D: device of the OS's
; handler table for D1: to D8: on DOS 2.0 / 2.5 disks in single, enhanced
; (DOS 2.5, second VTOC in sector 1024) and double density.  DOS.SYS is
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
@mem:   lda     #<dosend
        sta     MEMLO
        lda     #>dosend
        sta     MEMLO+1
        ldx     #7
        lda     #0
@fcb:   sta     fmode,x
        dex
        bpl     @fcb
        sta     vdrv
        sta     vdirty
        sta     dirdrv
        ldx     #NFILES-1
        lda     #$FF
@buf:   sta     bufown,x
        dex
        bpl     @buf
        ldx     #8
        lda     #0
@hs:    sta     hsknown,x               ; a drive may have been changed
        dex
        bpl     @hs
        lda     booted
        bne     @hsmem
        jsr     hs_fetch
@hsmem: lda     hsok
        beq     @run
        lda     #<hsend
        sta     MEMLO
        lda     #>hsend
        sta     MEMLO+1
@run:   lda     #<dosvec
        sta     DOSVEC
        lda     #>dosvec
        sta     DOSVEC+1
        lda     booted
        bne     @done
        inc     booted
        jmp     autorun
@done:  rts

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
        lda     #<dosend
        sta     DAUX1
        lda     #>dosend
        sta     DAUX2
        lda     #'i'
        ldx     #<dosend
        ldy     #>dosend
        jsr     hs_cmd
        bmi     @none
        inc     hsok
@none:  rts

; A read command of the high-speed protocol to drive, buffer YX: '?' one
; byte, 'h' two, 'i' the routine (its load address in DAUX); N set on error.
hs_cmd:
        sta     DCOMND
        stx     DBUFLO
        sty     DBUFHI
        ldx     #1
        cmp     #'?'
        beq     @len
        inx
        cmp     #'h'
        beq     @len
        ldx     #<HS_LENGTH
        lda     #>HS_LENGTH
        bne     @hi                     ; always
@len:   lda     #0
        sta     DAUX1
        sta     DAUX2
@hi:    stx     DBYTLO
        sta     DBYTHI
        lda     #$31
        sta     DDEVIC
        lda     drive
        sta     DUNIT
        lda     #$40
        sta     DSTATS
        lda     #7
        sta     DTIMLO
        jsr     SIOV
        tya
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

; Loads and starts D1:AUTORUN.SYS (a binary load file) once after the boot.
autorun:
        lda     #<arname
        ldy     #>arname
        ; falls through

; Loads the binary load file named at A/Y through IOCB 1 and jumps through
; RUNAD (the caller's return when the file sets none); returns at once when
; it cannot be opened or is no binary load file.
binload:
        sta     ICBAL+$10
        sty     ICBAL+$11
        jsr     @close                  ; a caller may have left IOCB 1 open
        ldx     #$10
        lda     #OPEN
        sta     ICCOM+$10
        lda     #M_READ
        sta     ICAX1+$10
        lda     #0
        sta     ICAX2+$10
        jsr     CIOV
        jmi     @close
        jsr     getword
        jcs     @close
        and     wordbuf
        cmp     #$FF
        jne     @close
        lda     #<rtsstub
        sta     RUNAD
        lda     #>rtsstub
        sta     RUNAD+1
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
        sta     ICCOM+$10
        ldx     #$10
        jsr     CIOV
        bmi     @run
        jsr     @init
        jmp     @seg
@run:   jsr     @close
        jmp     (RUNAD)
@init:  jmp     (INITAD)
@close: ldx     #$10
        lda     #CLOSE
        sta     ICCOM+$10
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
        sta     ICCOM+$10
        ldx     #$10
        jsr     CIOV
        cpy     #$80                    ; carry: the error
        lda     wordbuf+1
rtsstub:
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

ok:
        ldy     #1
        rts

d_open:
        jsr     enter
        jsr     select
        jsr     parse_name
        lda     ICAX1Z
        cmp     #M_READ
        beq     open_read
        cmp     #M_UPDATE
        beq     open_read
        cmp     #M_WRITE
        bne     :+
        jmp     open_write
:       cmp     #M_APPEND
        bne     :+
        jmp     open_append
:       cmp     #M_DIR
        bne     :+
        jmp     open_dir
:       ldy     #E_COMMAND
        jmp     fail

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
        jsr     load_sec
        bcc     :+
        ldy     #E_FILENO
        jmp     fail
:       ldx     fcbn
        lda     ICAX1Z
        sta     fmode,x
        jmp     ok

; The entry found (dent, zdir) becomes the file of this IOCB: number, drive,
; density; its first sector goes to sec.
take_entry:
        ldx     fcbn
        lda     dent
        sta     fentry,x
        lda     drive
        sta     fdrive,x
        lda     dd
        sta     fdd,x
        lda     #0
        sta     fdirty,x
        sta     fhigh,x
        sta     fnsecl,x
        sta     fnsech,x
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
        ; the entry, open for writing
        ldy     #0
        lda     #$43
        sta     (zdir),y
        iny
        lda     #1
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
        jsr     dir_write
        jsr     take_entry
        ldx     fcbn
        lda     #1
        sta     fnsecl,x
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
        ora     #$01                    ; open for writing: $42 -> $43, $03 stays
        ora     #$40
        sta     (zdir),y
        jsr     take_entry
        pla
        and     #$40
        bne     @walk
        lda     #1                      ; a DOS 2.5 file with sectors above 719
        ldx     fcbn
        sta     fhigh,x
@walk:  jsr     load_sec
        bcc     :+
        ldy     #E_FILENO
        jmp     fail
:       ldx     fcbn
        inc     fnsecl,x
        bne     :+
        inc     fnsech,x
:       lda     lnext
        ora     lnext+1
        beq     @last
        lda     lnext
        sta     secno
        lda     lnext+1
        sta     secno+1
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
        ldx     fcbn
        lda     drive
        sta     fdrive,x
        lda     dd
        sta     fdd,x
        lda     #0
        sta     fentry,x
        sta     fpos,x
        sta     fcnt,x
        sta     fdirty,x                ; here: 1 once the free line is out
        lda     #M_DIR
        sta     fmode,x
        jmp     ok

d_close:
        jsr     enter
        ldx     fcbn
        lda     fmode,x
        bne     :+
        jmp     ok
:       jsr     use_fcb
        lda     fmode,x
        cmp     #M_WRITE
        bne     @upd
        lda     #0
        sta     lnext
        sta     lnext+1
        lda     fpos,x
        jsr     write_cur
        ldx     fcbn
        lda     fentry,x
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
        beq     @dos2
        lda     #$03
        .byte   $2C                     ; skips the lda below
@dos2:  lda     #$42
        sta     (zdir),y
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
        jmp     dir_get
:       and     #M_READ
        bne     @again
        ldy     #E_WRONLY
        jmp     fail
@again: ldx     fcbn
        lda     fpos,x
        cmp     fcnt,x
        bcc     @have
        jsr     next_sec
        jmp     @again
@have:  tay
        inc     fpos,x
        lda     (zbuf),y
        ldy     #1
        rts

; Moves a read or update file to its next sector; end of file ends the call.
next_sec:
        jsr     flush_upd
        jsr     get_link
        lda     lnext
        ora     lnext+1
        bne     :+
        ldy     #E_EOF
        jmp     fail
:       lda     lnext
        sta     secno
        lda     lnext+1
        sta     secno+1
        jsr     load_sec
        bcc     :+
        ldy     #E_FILENO
        jmp     fail
:       rts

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
        lda     secno
        sta     lnext
        lda     secno+1
        sta     lnext+1
        lda     dlen
        jsr     write_cur
        ldx     fcbn
        lda     lnext
        sta     secno
        lda     lnext+1
        sta     secno+1
        jsr     set_cur
        lda     #0
        sta     fpos,x
        inc     fnsecl,x
        bne     :+
        inc     fnsech,x
:       lda     secno+1                   ; above 719 only on DOS 2.5 disks
        cmp     #>720
        bcc     @store
        bne     @high
        lda     secno
        cmp     #<720
        bcc     @store
@high:  lda     #1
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
        jsr     next_sec
        ldx     fcbn
        jmp     @update
@over:  tay
        lda     pbyte
        sta     (zbuf),y
        inc     fpos,x
        lda     #1
        sta     fdirty,x
        jmp     ok

d_status:
        jsr     enter
        ldx     fcbn
        lda     fmode,x
        beq     :+
        jmp     ok
:       jsr     select
        jsr     parse_name
        jsr     need_name
        jsr     find_first
        jsr     not_locked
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
:       jsr     select
        jsr     parse_name
        lda     ICCOMZ
        cmp     #$20
        beq     rename
        cmp     #$21
        bne     :+
        jmp     delete
:       cmp     #$23
        bne     :+
        jmp     lock
:       cmp     #$24
        bne     :+
        jmp     lock
:       cmp     #$FE
        bne     :+
        jmp     format
:       ldy     #E_COMMAND
        jmp     fail

; D:OLD,NEW: every match gets the new name; a '?' of the new name keeps the
; old character there.
rename:
        jsr     need_name
        lda     (ICBALZ),y
        cmp     #','
        beq     :+
        cmp     #' '
        beq     :+
        ldy     #E_NAME
        jmp     fail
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
        bne     :+
        ldy     #E_NAME
        jmp     fail
:       jsr     find_first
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
@each:  jsr     not_locked_flush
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
        ldx     #0
        lda     dd
        bne     :+
        lda     dvstat
        and     #$80
        beq     :+
        inx
:       stx     ved
        lda     #'!'
        cpx     #0
        beq     :+
        lda     #'"'
:       sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     #<dirbuf
        sta     DBUFLO
        lda     #>dirbuf
        sta     DBUFHI
        lda     #$80
        ldx     #0
        ldy     dd
        beq     :+
        lda     #0
        inx
:       sta     DBYTLO
        stx     DBYTHI
        lda     #0
        sta     DAUX1
        sta     DAUX2
        lda     dvstat+2                ; the drive's own format time
        sta     dtime
        jsr     sio_go
        lda     #7
        sta     dtime
        ; the VTOC
        lda     #0
        tax
:       sta     vtocbuf,x
        sta     dirbuf,x
        inx
        bne     :-
        ldx     #127
:       sta     vtoc2,x
        dex
        bpl     :-
        lda     #2
        sta     vtocbuf
        lda     #<707
        sta     vtocbuf+1
        sta     vtocbuf+3
        lda     #>707
        sta     vtocbuf+2
        sta     vtocbuf+4
        lda     ved
        beq     :+
        lda     #<1010
        sta     vtocbuf+1
        lda     #>1010
        sta     vtocbuf+2
        lda     #<303
        sta     vtoc2+122
        lda     #>303
        sta     vtoc2+123
:       lda     #4
        sta     secno
        lda     #0
        sta     secno+1
@bits:  lda     secno+1                 ; 360-368 hold the VTOC and the directory
        cmp     #>360
        bne     @mark
        lda     secno
        cmp     #<360
        bcc     @mark
        cmp     #<369
        bcc     @next
@mark:  lda     secno+1
        cmp     #>720
        bne     :+
        lda     secno
        cmp     #<720
        beq     @next                   ; never used by DOS 2
:       jsr     mark_free
@next:  inc     secno
        bne     :+
        inc     secno+1
:       lda     secno+1
        ldx     secno
        ldy     ved
        bne     @ed
        cmp     #>720
        bne     @bits
        cpx     #<720
        bne     @bits
        beq     @write
@ed:    cmp     #>1024
        bne     @bits
        cpx     #<1024
        bne     @bits
@write: lda     drive
        sta     vdrv
        lda     dd
        sta     vdd
        lda     #1
        sta     vdirty
        jsr     vtoc_write
        ; the directory, empty
        lda     #0
        sta     dirdrv
        lda     #<DIRSEC
        sta     dirsec
@dir:   jsr     dir_write
        inc     dirsec
        lda     dirsec
        cmp     #<(DIRSEC+8)
        bne     @dir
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
        bne     :+
        ldy     #E_POINT
        jmp     fail
:       jsr     flush_upd
        ldy     iocbx
        lda     ICAX3,y
        sta     secno
        lda     ICAX3+1,y
        sta     secno+1
        jsr     load_sec
        bcc     :+
        ldy     #E_POINT
        jmp     fail
:       ldy     iocbx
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
        lda     fpos,x
        cmp     fcnt,x
        bcs     :+
        jmp     @have
:       lda     fdirty,x
        beq     :+
        ldy     #E_EOF
        jmp     fail
:       ldy     #PATTERN
        ldx     #0
@pat:   lda     (zbuf),y
        sta     fname,x
        iny
        inx
        cpx     #11
        bcc     @pat
        ldx     fcbn
        lda     fentry,x
        jsr     find_from
        bcs     @free
        ldx     fcbn
        ldy     dent
        iny
        tya
        sta     fentry,x
        ; "* NAME    EXT 001"
        ldy     #0
        lda     (zdir),y
        and     #$20
        beq     :+
        lda     #'*'-' '
:       clc
        adc     #' '
        sta     (zbuf),y
        iny
        lda     #' '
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
        lda     vtocbuf+3
        sta     num
        lda     vtocbuf+4
        sta     num+1
        lda     ved
        beq     :+
        lda     num
        clc
        adc     vtoc2+122
        sta     num
        lda     num+1
        adc     vtoc2+123
        sta     num+1
:       ldy     #0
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
@have:  tay
        inc     fpos,x
        lda     (zbuf),y
        ldy     #1
        rts

; ---------------------------------------------------------------------------
; Files and buffers.

; Loads drive, density, buffer pointer and the sector data length of this
; IOCB's file; not open ends the call. X = fcbn afterwards.
use_fcb:
        ldx     fcbn
        lda     fmode,x
        bne     :+
        ldy     #E_NOTOPEN
        jmp     fail
:       lda     fdrive,x
        sta     drive
        lda     fdd,x
        sta     dd
        jsr     set_dlen
        ldx     fcbn
        ldy     fbuf,x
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
        lda     buflo,y
        sta     zbuf
        lda     bufhi,y
        sta     zbuf+1
        rts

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
        lda     zbuf
        sta     iobuf
        lda     zbuf+1
        sta     iobuf+1
        lda     #'R'
        jsr     sio_sec
        jsr     get_link
        ldx     fcbn
        lda     lfno
        cmp     fentry,x
        beq     :+
        sec
        rts
:       jsr     set_cur
        lda     lcnt
        cmp     dlen
        bcc     :+
        lda     dlen
:       sta     fcnt,x
        lda     #0
        sta     fpos,x
        sta     fdirty,x
        clc
        rts

; The trailer of the sector in zbuf: lnext, lfno, lcnt.
get_link:
        ldy     dlen
        lda     (zbuf),y
        and     #3
        sta     lnext+1
        lda     (zbuf),y
        lsr     a
        lsr     a
        sta     lfno
        iny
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
        lda     fentry,x
        asl     a
        asl     a
        ora     lnext+1
        sta     (zbuf),y
        ; falls through

; Writes the file's buffer (zbuf) to its current sector; X = fcbn.
write_fsec:
        lda     fsecl,x
        sta     secno
        lda     fsech,x
        sta     secno+1
        lda     zbuf
        sta     iobuf
        lda     zbuf+1
        sta     iobuf+1
        lda     #'W'
        jmp     sio_sec

; An update file's changed sector goes back to the disk.
flush_upd:
        ldx     fcbn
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
parse_name:
        ldy     #0
@dev:   lda     (ICBALZ),y
        iny
        cmp     #':'
        beq     parse_at
        cpy     #3
        bcc     @dev
        ldy     #E_NAME
        jmp     fail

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
        bcc     :+
        ldy     #E_NAME
        jmp     fail
:       sta     fname,x
        inx
@skip:  iny
        bne     @ch
@end:   rts

need_name:
        lda     fname
        cmp     #' '
        bne     :+
        ldy     #E_NAME
        jmp     fail
:       rts

no_wild:
        ldx     #10
@l:     lda     fname,x
        cmp     #'?'
        bne     :+
        ldy     #E_NAME
        jmp     fail
:       dex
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

; The next file from entry A on that matches fname: carry clear with dent
; and zdir set, carry set when there is none.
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
        and     #$43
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
        sta     dent
@l:     lda     dent
        jsr     dir_entry
        ldy     #0
        lda     (zdir),y
        beq     @ok
        bmi     @ok
        inc     dent
        lda     dent
        cmp     #64
        bcc     @l
        ldy     #E_DIRFULL
        jmp     fail
@ok:    rts

; zdir := entry A (dent), its sector read into dirbuf unless it is there.
dir_entry:
        sta     dent
        lsr     a
        lsr     a
        lsr     a
        clc
        adc     #<DIRSEC
        sta     secno
        lda     #>DIRSEC
        adc     #0
        sta     secno+1
        lda     drive
        cmp     dirdrv
        bne     @read
        lda     secno
        cmp     dirsec
        beq     @there
@read:  lda     #0
        sta     dirdrv                  ; nothing valid while reading
        lda     #'R'
        jsr     dirbuf_io
        lda     secno
        sta     dirsec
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
        lda     #>DIRSEC
        sta     secno+1
        lda     #'W'
        ; falls through

; Command A for sector secno with dirbuf.
dirbuf_io:
        ldx     #<dirbuf
        ldy     #>dirbuf
        jmp     vtoc_io

not_locked:
        ldy     #0
        lda     (zdir),y
        and     #$20
        bne     :+
        rts
:       ldy     #E_LOCKED
        jmp     fail

; As not_locked, but what earlier deletes freed reaches the disk first.
not_locked_flush:
        ldy     #0
        lda     (zdir),y
        and     #$20
        bne     :+
        rts
:       jsr     vtoc_write
        ldy     #E_LOCKED
        jmp     fail

; Deletes the entry at zdir/dent and frees its sector chain (read through
; dirbuf, which is therefore read again afterwards).
delete_entry:
        ldy     #0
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
        lda     zbuf
        pha
        lda     zbuf+1
        pha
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
        lda     lfno
        cmp     dent
        bne     @done
        jsr     free_sec
        lda     lnext
        sta     csec
        lda     lnext+1
        sta     csec+1
        jmp     @l
@done:  pla
        sta     zbuf+1
        pla
        sta     zbuf
        lda     dent
        jmp     dir_entry

; ---------------------------------------------------------------------------
; The VTOC: 360, and 1024 on DOS 2.5 enhanced-density disks.

vtoc_load:
        lda     vdrv
        cmp     drive
        beq     @done
        jsr     vtoc_write
        lda     #'R'
        jsr     vtoc1_io
        lda     #0
        sta     ved
        lda     drive
        sta     vdrv
        lda     dd
        sta     vdd
        bne     @done
        lda     vtocbuf+1
        cmp     #<1010
        bne     @done
        lda     vtocbuf+2
        cmp     #>1010
        bne     @done
        lda     #'R'
        jsr     vtoc2_io
        lda     #1
        sta     ved
@done:  rts

; Command A for sector 360 with vtocbuf, or for 1024 with vtoc2.
vtoc1_io:
        ldx     #<VTOCSEC
        ldy     #>VTOCSEC
        stx     secno
        sty     secno+1
        ldx     #<vtocbuf
        ldy     #>vtocbuf
        bne     vtoc_io
vtoc2_io:
        ldx     #<1024
        ldy     #>1024
        stx     secno
        sty     secno+1
        ldx     #<vtoc2
        ldy     #>vtoc2
vtoc_io:                                ; buffer X/Y (low/high)
        stx     iobuf
        sty     iobuf+1
        jmp     sio_sec

; Writes the held VTOC back when it changed (on its own drive).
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
        lda     #'W'
        jsr     vtoc1_io
        lda     ved
        beq     @back
        lda     #'W'
        jsr     vtoc2_io
@back:  pla
        sta     dd
        pla
        sta     drive
@done:  rts

; Takes the lowest free sector into sec; none left ends the call with 162.
alloc:
        jsr     vtoc_load
        ldx     #10
@scan:  lda     vtocbuf,x
        bne     @low
        inx
        cpx     #100
        bcc     @scan
        lda     ved
        beq     @full
        ldx     #84
@scan2: lda     vtoc2,x
        bne     @high
        inx
        cpx     #122
        bcc     @scan2
@full:  ldy     #E_FULL
        jmp     fail
@low:   jsr     lowbit
        eor     #$FF
        and     vtocbuf,x
        sta     vtocbuf,x
        lda     vtocbuf+3
        bne     :+
        dec     vtocbuf+4
:       dec     vtocbuf+3
        txa
        sec
        sbc     #10
        jsr     sector_of
        lda     ved
        beq     @done
        cpx     #16                     ; the mirror in 1024 from sector 48 on
        bcc     @done
        txa
        sbc     #16
        tax
        lda     bitmask,y
        eor     #$FF
        and     vtoc2,x
        sta     vtoc2,x
        jmp     @done
@high:  jsr     lowbit
        eor     #$FF
        and     vtoc2,x
        sta     vtoc2,x
        lda     vtoc2+122
        bne     :+
        dec     vtoc2+123
:       dec     vtoc2+122
        txa
        clc
        adc     #6
        jsr     sector_of
@done:  lda     #1
        sta     vdirty
        rts

; Y := number of the highest set bit of A counted from bit 7, A := its mask.
lowbit:
        ldy     #0
@l:     asl     a
        bcs     :+
        iny
        bne     @l
:       lda     bitmask,y
        rts

; sec := A * 8 + Y
sector_of:
        sta     secno
        lda     #0
        sta     secno+1
        asl     secno
        rol     secno+1
        asl     secno
        rol     secno+1
        asl     secno
        rol     secno+1
        tya
        ora     secno
        sta     secno
        rts

; X := VTOC byte of sec (sec / 8), Y := its bit, A := the mask.
bit_of:
        lda     secno+1
        sta     zp
        lda     secno
        lsr     zp
        ror     a
        lsr     zp
        ror     a
        lsr     zp
        ror     a
        tax
        lda     secno
        and     #7
        tay
        lda     bitmask,y
        rts

; Carry set when sec is marked free (or lies outside the map).
is_free:
        jsr     bit_of
        cpx     #90
        bcs     @high
        and     vtocbuf+10,x
        bne     @yes
        clc
        rts
@high:  ldy     ved
        beq     @yes
        cpx     #128
        bcs     @yes
        and     vtoc2-6,x
        bne     @yes
        clc
        rts
@yes:   sec
        rts

; Marks sec free and counts it.
free_sec:
        jsr     mark_free
        cpx     #90
        bcs     @high
        inc     vtocbuf+3
        bne     @done
        inc     vtocbuf+4
        bne     @done
@high:  inc     vtoc2+122
        bne     @done
        inc     vtoc2+123
@done:  lda     #1
        sta     vdirty
        rts

; Sets the free bits of sec (both maps of a DOS 2.5 disk); X = sec / 8.
mark_free:
        jsr     bit_of
        cpx     #90
        bcs     @high
        pha
        ora     vtocbuf+10,x
        sta     vtocbuf+10,x
        pla
        ldy     ved
        beq     @done
        cpx     #6
        bcc     @done
@high:  ora     vtoc2-6,x
        sta     vtoc2-6,x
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
        sta     DCOMND
        lda     #$40
        sta     DSTATS
        lda     #<dvstat
        sta     DBUFLO
        lda     #>dvstat
        sta     DBUFHI
        lda     #4
        sta     DBYTLO
        lda     #0
        sta     DBYTHI
        sta     DAUX1
        sta     DAUX2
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
        lda     hsknown,x
        bne     @done
        lda     #'?'
        ldx     #<dvstat
        ldy     #>dvstat
        jsr     hs_cmd
        ldx     drive
        cmp     #$80                    ; the status: negative on an error
        bcs     @plain
        lda     dvstat
        sta     hsdiv,x
        lda     #$80
        sta     hsknown,x
@done:  rts
@plain: lda     #1
        sta     hsknown,x
        rts

; Command A for sector sec of drive with buffer iobuf; 128 bytes for sectors
; 1-3 and on single-density drives. An error ends the call.
sio_sec:
        sta     DCOMND
        ldx     #$40
        cmp     #'R'
        beq     :+
        ldx     #$80
:       stx     DSTATS
        lda     iobuf
        sta     DBUFLO
        lda     iobuf+1
        sta     DBUFHI
        lda     secno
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
        lda     #$31
        sta     DDEVIC
        lda     drive
        sta     DUNIT
        lda     dtime
        sta     DTIMLO
        ldx     drive
        lda     hsknown,x
        bpl     @plain
        lda     hsdiv,x
        sta     dosend+3                ; the routine's POKEY divisor
        jsr     dosend
        jmp     @done
@plain: jsr     SIOV
@done:  tya
        bpl     :+
        jmp     fail
:       rts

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
@print: lda     #1
        sta     started
        lda     digit
        sta     (zbuf),y
        iny
@skip:  inx
        cpx     #5
        bcc     @pow
        rts

        .segment "DATA"
powlo:  .byte   <10000, <1000, <100, <10, <1
powhi:  .byte   >10000, >1000, >100, >10, >1
bitmask:.byte   $80, $40, $20, $10, $08, $04, $02, $01
buflo:  .byte   <buf0, <buf1, <buf2
bufhi:  .byte   >buf0, >buf1, >buf2
freetext:
        .byte   " FREE SECTORS"
freelen = * - freetext
arname: .byte   "D1:AUTORUN.SYS", EOL
menuname:.byte  "D1:MENU.SYS", EOL
nomenu: .byte   "NO D1:MENU.SYS", EOL
nomenulen = * - nomenu
booted: .byte   0                       ; set after the first initialisation
hsok:   .byte   0                       ; the high-speed routine is at dosend
dtime:  .byte   7                       ; SIO timeout of the next command
; a boot sector of one sector whose continuation fails the boot (SEC, RTS)
noboot: .byte   0, 1, <$0700, >$0700, <$0700, >$0700, $38, $60

; The boot record's part below $07CB is not needed once the DOS runs: the
; small state lives there, the buffers after the DOS.
        .segment "LOWBSS"
; per IOCB (0-7)
fmode:  .res    8
fdrive: .res    8
fdd:    .res    8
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
fcbn:   .res    1
savesp: .res    1
status: .res    1
pbyte:  .res    1
drive:  .res    1
dd:     .res    1
dlen:   .res    1
secno:  .res    2
csec:   .res    2
iobuf:  .res    2
dent:   .res    1
lnext:  .res    2
lfno:   .res    1
lcnt:   .res    1
limit:  .res    1
num:    .res    2
digit:  .res    1
started:.res    1
fname:  .res    11
fname2: .res    11
dvstat: .res    4
wordbuf:.res    2
segstart:.res   2
; cached sectors
vdrv:   .res    1
vdd:    .res    1
ved:    .res    1
vdirty: .res    1
dirdrv: .res    1
; per drive (1-8): 0 not asked yet, 1 plain SIO, $80 the routine with hsdiv
hsknown:.res    9
hsdiv:  .res    9
dirsec: .res    1

        .segment "BSS"
vtocbuf:.res    256
vtoc2:  .res    128
dirbuf: .res    256
buf0:   .res    256
buf1:   .res    256
buf2:   .res    256
dosend:
hsend   = dosend + HS_LENGTH             ; MEMLO with the high-speed routine
