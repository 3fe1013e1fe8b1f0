#!/usr/bin/env python3
"""Builds a small DOS 2 / MyDOS ATR for trying the loader in an emulator.

usage: make_test_disk.py OUT.atr --boot RECORD.bin --type N [--dd] [--names]
                         [--sys VESTRIX.SYS] [--dir NAME] FILE...

FILE entries go into the main directory; after --dir NAME they go into a
MyDOS sub-directory NAME (one level).  --type is the boot type (6-11 patch
like the host does; 0 copies the record as it is).  Files are laid out from
sector 4 on; the VTOC is written but not needed by the loader.
"""
import argparse, os, struct, sys

def atari_name(path):
    base = os.path.basename(path).upper()
    name, _, ext = base.rpartition('.') if '.' in base[1:] else (base, '', '')
    keep = lambda s, n: ''.join(c for c in s if c.isalnum())[:n]
    return keep(name, 8).ljust(8) + keep(ext, 3).ljust(3)

class Disk:
    def __init__(self, sectors, length):
        self.length = length
        self.data = {}
        self.next_free = 4
        self.count = sectors
    def write(self, sector, payload):
        size = 128 if sector <= 3 else self.length
        self.data[sector] = bytes(payload).ljust(size, b'\0')[:size]
    def take(self, n):
        out = []
        while len(out) < n:
            s = self.next_free
            self.next_free += 1
            if 360 <= s <= 368:
                continue
            out.append(s)
        return out
    def add_file(self, fileno, content):
        per = self.length - 3
        n = max(1, (len(content) + per - 1) // per)
        sectors = self.take(n)
        for i, s in enumerate(sectors):
            chunk = content[i * per:(i + 1) * per]
            nxt = sectors[i + 1] if i + 1 < n else 0
            link = (fileno << 10) | nxt
            self.write(s, chunk.ljust(per, b'\0') + bytes([link >> 8, link & 0xFF, len(chunk)]))
        return sectors[0], n
    def image(self):
        out = bytearray()
        for s in range(1, self.count + 1):
            out += self.data.get(s, bytes(128 if s <= 3 else self.length))
        paras = len(out) // 16
        hdr = struct.pack('<HHHH', 0x0296, paras & 0xFFFF, self.length, paras >> 16) + bytes(8)
        return bytes(hdr) + bytes(out)

def write_dir(disk, first, entries):
    raw = bytearray(8 * 128)
    for i, (flag, count, start, name) in enumerate(entries):
        raw[i * 16:(i + 1) * 16] = struct.pack('<BHH', flag, count, start) + name.encode()
    for k in range(8):
        disk.write(first + k, raw[k * 128:(k + 1) * 128])

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--boot', required=True)
    ap.add_argument('--type', type=int, default=8)
    ap.add_argument('--dd', action='store_true')
    ap.add_argument('--names', action='store_true')
    ap.add_argument('--sys')
    ap.add_argument('--dir')
    ap.add_argument('files', nargs='*')
    args, rest = ap.parse_known_args()
    # split files at --dir
    main_files, sub_files = [], []
    argv = sys.argv[2:]
    target = main_files
    skip = False
    for i, a in enumerate(argv):
        if skip:
            skip = False
            continue
        if a in ('--boot', '--type', '--sys'):
            skip = True
            continue
        if a == '--dir':
            target = sub_files
            skip = True
            continue
        if a.startswith('--'):
            continue
        target.append(a)
    disk = Disk(720, 256 if args.dd else 128)
    boot = bytearray(open(args.boot, 'rb').read())
    entries = []
    if args.sys:
        first, n = disk.add_file(0, open(args.sys, 'rb').read())
        entries.append((0x42, n, first, 'VESTRIX SYS'))
        if 6 <= args.type <= 11:
            boot[9], boot[10] = first & 0xFF, first >> 8
            boot[11] = 0xFD if args.dd else 0x7D
            boot[12] = 3
            boot[13] = 0x00 if args.dd else 0x80
            boot[14] = 1 if args.dd else 0
            if args.type >= 8:
                boot[15] = 1 if args.type in (8, 10) else 0
    lines = ['TEST DISK']
    for f in main_files:
        first, n = disk.add_file(len(entries), open(f, 'rb').read())
        name = atari_name(f)
        entries.append((0x42, n, first, name))
        lines.append(name + ' ' + 'Long name of ' + os.path.basename(f))
    if args.dir:
        sub = disk.take(8)
        name = atari_name(args.dir)
        entries.append((0x10, 8, sub[0], name))
        lines.append(name + ' > ' + 'Directory ' + args.dir)
        sub_entries = []
        for f in sub_files:
            first, n = disk.add_file(len(sub_entries), open(f, 'rb').read())
            sub_entries.append((0x42, n, first, atari_name(f)))
        write_dir(disk, sub[0], sub_entries)
    if args.names:
        text = ''.join(l + '\x9b' for l in lines).encode('latin-1')
        first, n = disk.add_file(len(entries), text)
        entries.append((0x42, n, first, 'VESTNAMETXT'))
    write_dir(disk, 361, entries)
    vtoc = bytearray(disk.length)
    vtoc[0] = 2
    vtoc[1:3] = struct.pack('<H', 707)
    vtoc[3:5] = struct.pack('<H', 707 - (disk.next_free - 4))
    disk.write(360, vtoc)
    for i in range(3):
        disk.write(i + 1, boot[i * 128:(i + 1) * 128])
    open(args.out, 'wb').write(disk.image())

if __name__ == '__main__':
    main()
