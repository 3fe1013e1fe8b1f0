#!/usr/bin/env bash
# Builds morvanix and runs the main job.
set -u
MORVANIX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$MORVANIX_ROOT/scripts/deps.sh"
morvanix_install_deps || exit 1
morvanix_build build -DMORVANIX_TESTS=OFF -DMORVANIX_BENCHMARKS=OFF || exit 1
cd "$MORVANIX_ROOT/build" && exec ./morvanix "$@"
