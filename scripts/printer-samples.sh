#!/bin/bash
# Prints a sample page on every printer model and keeps the first page of each
# as a PNG in doc/printer/ (the pictures in the README). Each sample is what a
# program on the Atari would print; the NetSIO test peer plays the Atari:
#
#   mvx_atari_peer PORT print=sample.prn &   # 40-byte records, as LPRINT sends them
#   drivehost -f netsio:127.0.0.1:PORT -n -P MODEL sample.pdf &
#   kill -TERM %1                            # the job ends, the document is written
#   pdftoppm -png -r 50 -f 1 -l 1 sample.pdf doc/printer/MODEL
#
# Needs a build in build/ (bash scripts/run.sh or cmake --build build).
set -eu
MORVANIX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build="$MORVANIX_ROOT/build"
out="$MORVANIX_ROOT/doc/printer"
work=$(mktemp -d /tmp/mvx-samples-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

esc=$'\x1b'
eol=$'\x9b'

# A BASIC listing, the way LIST "P: prints it.
listing() {
    local line
    for line in '10 REM *** MORVANIX PRINTER SAMPLE ***' '20 DIM A$(40)' '30 FOR I=1 TO 10' \
        '40 PRINT "LINE ";I;" OF THE SAMPLE"' '50 NEXT I' '60 GRAPHICS 8:COLOR 1' '70 PLOT 0,0:DRAWTO 319,159' \
        '80 A$="THE QUICK BROWN FOX JUMPS"' '90 LPRINT A$' '100 END'; do
        printf '%s%s' "$line" "$eol"
    done
}

# Bytes of the given values (0 to 255).
bytes() {
    local format="" value hex
    for value in "$@"; do
        printf -v hex '\\x%02x' "$value"
        format+=$hex
    done
    printf "$format"
}

sample_text() {
    listing
    # Inverse video, then graphics characters: box pieces, heart, diamond, spade.
    printf '\xc9\xce\xd6\xc5\xd2\xd3\xc5 VIDEO AND \x11\x12\x12\x05 \x00\x60\x7b\x9b'
}
sample_1025() {
    listing
    printf '%s' "${esc}"$'\x14'"16.5 CHARACTERS PER INCH: THE 1025'S CONDENSED PRINT${eol}"
    printf '%s' "${esc}"$'\x0e'"5 CHARACTERS PER INCH${eol}${esc}"$'\x0f'
}
sample_1027() {
    listing
    printf '%s' $'\x0f'"UNDERLINED"$'\x0e'" AND PLAIN: LETTER QUALITY${eol}"
}
sample_1029() {
    listing
    printf '%s' "${esc}"$'\x0e'"EXPANDED${esc}"$'\x0f'" AND NORMAL${eol}"
    local i columns=()
    for ((i = 0; i < 240; i++)); do columns+=($(( (i * 7) % 255 | 1 ))); done
    printf '\x1bA\xf0\x00'
    bytes "${columns[@]}"
    printf '%s' "$eol"
}
sample_820() { listing; }
sample_822() { listing; }
sample_825() {
    listing
    printf '%s' $'\x0f'"UNDERLINED"$'\x0e'" ${esc}"$'\x0e'"DOUBLE${esc}"$'\x0f'" ${esc}"$'\x14'"COMPRESSED${esc}"$'\x13'"${eol}"
}
sample_fx80() {
    listing
    printf '%s' "${esc}EEMPHASIZED${esc}F ${esc}4ITALIC${esc}5 ${esc}-1UNDERLINE${esc}-0 X${esc}S02${esc}T${eol}"
    local row i columns
    printf '%s' "${esc}3"$'\x18'
    for ((row = 0; row < 6; row++)); do
        columns=()
        for ((i = 0; i < 480; i++)); do columns+=($(( (i + row * 40) % 64 < 32 ? 0xF0 : 0x0F ))); done
        printf '%s' "${esc}K"$'\xe0\x01'
        bytes "${columns[@]}"
        printf '%s' "$eol"
    done
}
sample_1020() {
    printf '%s' "MORVANIX 1020 SAMPLE${eol}${esc}"$'\x07'
    printf '%s' "C0*M0,-20*D200,-20*D200,-220*D0,-220*D0,-20${eol}"
    printf '%s' "C1*M240,-20*J200,0:0,-200:-200,0:0,200${eol}"
    printf '%s' "C2*L5*M0,-240*D440,-240*L0${eol}"
    printf '%s' "C3*M20,-320*S2*PRED TEXT${eol}"
    printf '%s' "C0*M0,-400*X1,40,11${eol}A${eol}"
}

port=$((20000 + RANDOM % 20000))
for model in text 820 822 825 1025 1027 1029 1020 fx80; do
    ext=pdf
    [ "$model" = text ] && ext=txt
    "sample_$model" >"$work/$model.prn"
    # The peer (the Atari's side of the bus) first, so the server finds it.
    "$build/tests/support/mvx_atari_peer" "$port" "print=$work/$model.prn" &
    peer=$!
    "$build/morvanix" drivehost -f "netsio:127.0.0.1:$port" -n -P "$model" "$work/$model.$ext" 2>"$work/$model.log" &
    server=$!
    wait "$peer"
    kill -TERM "$server"
    wait "$server" || true
    if [ "$model" = text ]; then
        cp "$work/text.txt" "$out/text.txt"
    else
        pdftoppm -png -r 50 -f 1 -l 1 -singlefile "$work/$model.pdf" "$out/$model"
    fi
    port=$((port + 1))
done
ls -l "$out"
