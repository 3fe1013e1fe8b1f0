#!/usr/bin/env bash
# treepack of a generated tree (64 directories of 64 files, 65535 double-density
# sectors, MyDOS) against a plain copy of the same bytes: wall time and peak
# memory of each, best of three runs, and their ratios.
set -u
build=${1:?usage: treepack.sh <build dir>}
tool="$build/treepack"
[ -x "$tool" ] || { echo "no treepack in $build"; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed"; exit 1; }

work=$(mktemp -d /tmp/mvx-bench-treepack-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
# 3000 bytes per file: 12 sectors each, 49152 data sectors plus 512 directory
# sectors, so everything fits on the 65491 usable sectors.
head -c 3000 /dev/urandom >"$work/proto"
for d in $(seq -w 0 63); do
    mkdir "$tree/dir$d"
    for f in $(seq -w 0 63); do
        cp "$work/proto" "$tree/dir$d/file$f.dat"
    done
done
bytes=$(du -sb --apparent-size "$tree" | cut -f1)

# measure <label> <command...>: prints "seconds peak_kib" of the best run
measure() {
    shift
    local best_t="" best_m="" t m i
    for i in 1 2 3; do
        rm -rf "$work/copy"
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; return 1; }
        read -r t m <"$work/time"
        if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
    done
    echo "$best_t $best_m"
}

read -r tp_t tp_m < <(measure treepack "$tool" -d -m 65535 "$work/out.atr" "$tree") || exit 1
read -r cp_t cp_m < <(measure copy cp -r "$tree" "$work/copy") || exit 1
image=$(stat -c %s "$work/out.atr")
files=$("$build/lsdisk" -t "$work/out.atr" 2>/dev/null | grep -c ' DAT ')

echo "tree: 64 x 64 files, $bytes bytes; image $image bytes, $files files listed"
printf "%-10s %8s s %8s KiB\n" treepack "$tp_t" "$tp_m" copy "$cp_t" "$cp_m"
awk -v a="$tp_t" -v b="$cp_t" -v c="$tp_m" -v d="$cp_m" \
    'BEGIN { printf "ratio treepack/copy: time %.2f, peak memory %.2f\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }'
[ "$files" -eq 4096 ] || { echo "expected 4096 files on the image"; exit 1; }
