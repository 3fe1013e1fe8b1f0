#!/usr/bin/env bash
# Builds the suite twice (plain, and with AddressSanitizer + UBSan) and runs every test on both.
# MORVANIX_JOBS caps the parallel tests (default: one per processor).
set -u
MORVANIX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$MORVANIX_ROOT/scripts/deps.sh"
morvanix_install_deps || exit 1
morvanix_drop_root "$0" "$@" || exit 1

jobs=${MORVANIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0
for variant in build build-asan; do
    opts=(-DMORVANIX_TESTS=ON)
    [ "$variant" = build-asan ] && opts=(-DMORVANIX_TESTS=ON -DMORVANIX_SANITIZE=ON -DMORVANIX_BENCHMARKS=OFF)
    echo "=== $variant: building"
    morvanix_build "$variant" "${opts[@]}" || { echo "=== $variant: build failed"; exit 1; }
    echo "=== $variant: testing"
    (cd "$MORVANIX_ROOT/$variant" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
done
exit $status
