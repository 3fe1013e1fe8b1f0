#!/usr/bin/env bash
# RunScriptTest.sh SOURCE_DIR BUILD_DIR VERSION TOOL...
#   scripts/run.sh with a tool name first runs that tool, for every tool the
#   executable holds. The script runs from a copy whose deps.sh leaves out the
#   package installation and the build, with this build's executable.
set -u
source=$1 build=$2 version=$3
shift 3
work=$(mktemp -d /tmp/mvx-runscript-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/scripts" "$work/build" || exit 1
cp "$source/scripts/run.sh" "$work/scripts/" || exit 1
cat >"$work/scripts/deps.sh" <<DEPS
. "$source/scripts/deps.sh"
morvanix_install_deps() { :; }
morvanix_drop_root() { :; }
morvanix_build() { :; }
DEPS
ln -s "$build/morvanix" "$work/build/morvanix" || exit 1

for tool in "$@"; do
    out=$(timeout 60 bash "$work/scripts/run.sh" "$tool" --version 2>&1 </dev/null)
    rc=$?
    if [ "$rc" -ne 0 ] || [ "$out" != "$tool $version" ]; then
        echo "FAIL: run.sh $tool --version: exit status $rc, printed '$out'"
        failures=$((failures + 1))
    fi
done
# drivectl runs with its own arguments, not as an image name for the server.
out=$(timeout 60 bash "$work/scripts/run.sh" drivectl -k "$work/none.sock" st 2>&1 </dev/null)
rc=$?
if [ "$rc" -ne 2 ] || [ "${out#*"$work/none.sock"}" = "$out" ]; then
    echo "FAIL: run.sh drivectl st: exit status $rc, printed '$out'"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "all tools run through run.sh"
exit $((failures > 0))
