#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them.
set -u
MORVANIX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$MORVANIX_ROOT/scripts/deps.sh"
morvanix_install_deps || exit 1
morvanix_drop_root "$0" "$@" || exit 1
morvanix_build build -DCMAKE_BUILD_TYPE=Release -DMORVANIX_TESTS=ON -DMORVANIX_BENCHMARKS=ON || exit 1
status=0
for b in "$MORVANIX_ROOT"/build/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "=== $(basename "$b")"
    "$b" "$@" || status=1
done
for s in "$MORVANIX_ROOT"/bench/*.sh; do
    [ -f "$s" ] || continue
    echo "=== $(basename "$s")"
    bash "$s" "$MORVANIX_ROOT/build" || status=1
done
exit $status
