#!/usr/bin/env bash
# InstallTest.sh tree|man|deb BUILD_DIR VERSION TOOL...
#   tree: cmake --install into a temporary prefix; every file in place, every
#         tool run from there once (through its link and through morvanix).
#   man:  every installed manual page renders with man -l without a warning.
#   deb:  cpack -G DEB; the package's file list, its fields, and the packaged
#         executable runs.
set -u
check=$1 build=$2 version=$3
shift 3
tools=("$@")
work=$(mktemp -d /tmp/mvx-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect_output DESCRIPTION EXPECTED-STATUS EXPECTED-STDOUT COMMAND...
# The first usage line of each tool's --help.
declare -A usage=(
    [drivehost]="usage: [-f device] [-cChmRsSt] [-o file] "
    [drivectl]="usage: drivectl [-k socket] command [arguments...]"
    [diskpump]="usage: [-f device ] [-p] [-d] [-12345678] -r|-w imagefile"
    [lsdisk]="usage: lsdisk [-<columns>] [-r] [-t] filename..."
    [treepack]="usage: treepack [-d] [-m] [-p] [-b <DOS>] [sectors] atrfile directory"
    [trackify]="usage: trackify in-file out-file"
    [tracklist]="usage: tracklist atp-file"
    [diskfile]="usage: diskfile COMMAND IMAGE [ARGS] [options]"
)

expect_output() {
    local what=$1 status=$2 expected=$3 out rc
    shift 3
    out=$("$@" 2>"$work/stderr" </dev/null)
    rc=$?
    [ "$rc" -eq "$status" ] || fail "$what: exit status $rc, expected $status"
    [ "$out" = "$expected" ] || fail "$what: printed '$out', expected '$expected'"
}

install_tree() {
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
        cat "$work/install.log"
        fail "cmake --install"
        exit 1
    }
}

# check_unit UNIT PROGRAM: the service unit starts the installed program, with
# the bus from one environment file and NetSIO where that file is missing.
check_unit() {
    local unit=$1 program=$2
    grep -q "@[A-Z_]*@" "$unit" && fail "$unit has an unfilled placeholder"
    grep -q "^ExecStart=$program -n " "$unit" || fail "$unit does not start $program: $(grep ExecStart= "$unit")"
    grep -q '^EnvironmentFile=-%h/.config/morvanix/drivehost.env$' "$unit" || fail "$unit reads no environment file"
    grep -q '^Environment=DRIVEHOST_DEVICE=netsio:' "$unit" || fail "$unit has no NetSIO default"
}

check_tree() {
    install_tree
    local bin=$prefix/bin tool
    [ -x "$bin/morvanix" ] && [ ! -L "$bin/morvanix" ] || fail "bin/morvanix is not an executable file"
    [ -s "$prefix/share/morvanix/VESTRIX.SYS" ] || fail "share/morvanix/VESTRIX.SYS missing"
    [ -s "$prefix/share/morvanix/DOS.SYS" ] || fail "share/morvanix/DOS.SYS (Vestrix DOS) missing"
    [ -s "$prefix/share/morvanix/MENU.SYS" ] || fail "share/morvanix/MENU.SYS (the DOS menu) missing"
    for f in drivehost.service drivehost.env 60-morvanix.rules README; do
        [ -s "$prefix/share/doc/morvanix/examples/$f" ] || fail "example $f missing"
    done
    check_unit "$prefix/share/doc/morvanix/examples/drivehost.service" "$bin/drivehost"
    for tool in "${tools[@]}"; do
        [ "$(readlink "$bin/$tool")" = morvanix ] || fail "bin/$tool is not a link to morvanix"
        [ -s "$prefix/share/man/man1/$tool.1.gz" ] || fail "manual page of $tool missing"
        # No device exists under these names: --version and --help must not need one.
        expect_output "$tool --version" 0 "$tool $version" \
            env DRIVEHOST_DEVICE=/nonexistent DISKPUMP_DEVICE=/nonexistent "$bin/$tool" --version
        expect_output "morvanix $tool --version" 0 "$tool $version" "$bin/morvanix" "$tool" --version
        env DRIVEHOST_DEVICE=/nonexistent DISKPUMP_DEVICE=/nonexistent "$bin/$tool" --help >"$work/help" 2>&1 </dev/null ||
            fail "$tool --help: exit status $?"
        [ "$(grep -m1 '^usage:' "$work/help")" = "${usage[$tool]-}" ] ||
            fail "$tool --help: usage line '$(grep -m1 '^usage:' "$work/help")', expected '${usage[$tool]-(none known)}'"
    done
    expect_output "morvanix --version" 0 "morvanix $version" "$bin/morvanix" --version

    # The file tools at work, from the installed tree: build, list, convert, dump.
    mkdir -p "$work/files"
    printf 'HELLO FROM THE INSTALLED TREE\n' >"$work/files/hello.txt"
    "$bin/treepack" "$work/disk.atr" "$work/files" >"$work/treepack.out" 2>&1 || fail "treepack: exit status $?"
    "$bin/lsdisk" "$work/disk.atr" >"$work/lsdisk.out" 2>&1 || fail "lsdisk: exit status $?"
    grep -q "HELLO   TXT" "$work/lsdisk.out" || fail "lsdisk does not list HELLO.TXT: $(cat "$work/lsdisk.out")"
    mkdir -p "$work/out"
    "$bin/diskfile" get "$work/disk.atr" HELLO.TXT -C "$work/out" || fail "diskfile get: exit status $?"
    cmp -s "$work/files/hello.txt" "$work/out/HELLO.TXT" || fail "diskfile get does not give back hello.txt"
    "$bin/treepack" 720 "$work/small.atr" "$work/files" >/dev/null 2>&1 || fail "treepack 720: exit status $?"
    expect_output trackify 0 "successfully wrote ATP image \"$work/disk.atp\"" \
        "$bin/trackify" "$work/small.atr" "$work/disk.atp"
    "$bin/tracklist" "$work/disk.atp" >"$work/tracklist.out" 2>&1 || fail "tracklist: exit status $?"
    [ "$(head -1 "$work/tracklist.out")" = "begin AtpImage {" ] || fail "tracklist: $(head -1 "$work/tracklist.out")"
    # The two bus tools refuse a device that does not exist, with a message.
    "$bin/diskpump" -f /nonexistent/morvanix -r "$work/copy.atr" >"$work/diskpump.out" 2>&1 </dev/null &&
        fail "diskpump with a missing device succeeded"
    [ -e "$work/copy.atr" ] && fail "diskpump wrote an image without a device"
    "$bin/drivehost" -f /nonexistent/morvanix >"$work/drivehost.out" 2>&1 </dev/null &&
        fail "drivehost with a missing device succeeded"
    grep -q "nonexistent" "$work/drivehost.out" || fail "drivehost does not name the device: $(cat "$work/drivehost.out")"
}

check_man() {
    install_tree
    local tool page
    command -v man >/dev/null || { fail "man is not installed (Debian package man-db)"; return; }
    for tool in "${tools[@]}"; do
        page=$prefix/share/man/man1/$tool.1.gz
        # The checks Debian's lintian makes: groff warnings and man's own complaints.
        LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
            >"$work/page.out" 2>"$work/page.err"
        [ -s "$work/page.err" ] && fail "$tool.1 renders with warnings: $(cat "$work/page.err")"
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>/dev/null </dev/null
        grep -q "^NAME" "$work/page.txt" || fail "$tool.1 has no NAME section"
        grep -q "^       $tool " "$work/page.txt" || fail "$tool.1 NAME does not start with $tool"
        grep -q "Morvanix $version" "$work/page.txt" || fail "$tool.1 does not carry the version $version"
        grep -q "@[A-Z_]*@" "$work/page.txt" && fail "$tool.1 has an unfilled placeholder"
        grep -q -- "--version" "$work/page.txt" || fail "$tool.1 does not mention --version"
    done
}

check_deb() {
    command -v dpkg-deb >/dev/null || { fail "dpkg-deb missing"; return; }
    (cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || {
        cat "$work/cpack.log"
        fail "cpack -G DEB"
        return
    }
    local deb debversion=${version//-/\~} tool
    deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || { fail "no .deb file"; return; }
    [ "$(basename "$deb")" = "morvanix_${debversion}_$(dpkg --print-architecture).deb" ] ||
        fail "package file name $(basename "$deb")"

    # The file list: paths (and link targets) only.
    dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c"
    awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' "$work/contents" | sort >"$work/list"
    {
        printf '%s\n' ./usr/ ./usr/bin/ ./usr/bin/morvanix ./usr/share/ ./usr/share/doc/ \
            ./usr/share/doc/morvanix/ ./usr/share/doc/morvanix/examples/ \
            ./usr/share/doc/morvanix/examples/60-morvanix.rules ./usr/share/doc/morvanix/examples/README \
            ./usr/share/doc/morvanix/examples/drivehost.env \
            ./usr/share/doc/morvanix/examples/drivehost.service ./usr/share/man/ ./usr/share/man/man1/ \
            ./usr/share/morvanix/ ./usr/share/morvanix/DOS.SYS ./usr/share/morvanix/MENU.SYS \
            ./usr/share/morvanix/VESTRIX.SYS
        for tool in "${tools[@]}"; do
            echo "./usr/bin/$tool -> morvanix"
            echo "./usr/share/man/man1/$tool.1.gz"
        done
    } | sort >"$work/expected"
    diff "$work/expected" "$work/list" >"$work/list.diff" || fail "package file list differs:
$(cat "$work/list.diff")"
    grep -q '^-rwxr-xr-x root/root .* ./usr/bin/morvanix$' "$work/contents" ||
        fail "usr/bin/morvanix is not root-owned mode 0755"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/morvanix/examples/drivehost.service >"$work/unit" ||
        fail "no service unit in the package"
    check_unit "$work/unit" /usr/bin/drivehost

    [ "$(dpkg-deb -f "$deb" Package)" = morvanix ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$debversion" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
    # Found by dpkg-shlibdeps from the executable.
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 zlib1g libncursesw6 libcairo2 fonts-dejavu-core; do
        echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
    done

    # What the package holds runs.
    dpkg-deb -x "$deb" "$work/root"
    expect_output "packaged lsdisk --version" 0 "lsdisk $version" "$work/root/usr/bin/lsdisk" --version
    zcat "$work/root/usr/share/man/man1/drivehost.1.gz" | grep -q "/usr/share/morvanix/VESTRIX.SYS" ||
        fail "packaged drivehost.1 does not name /usr/share/morvanix/VESTRIX.SYS"
}

case $check in
tree) check_tree ;;
man) check_man ;;
deb) check_deb ;;
*) echo "unknown check $check"; exit 2 ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "install.$check: all checks passed"
