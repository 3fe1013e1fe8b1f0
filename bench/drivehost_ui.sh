#!/usr/bin/env bash
# drivehost's terminal interface under load (on a pseudo-terminal): idle CPU use,
# and key echo latency in a prompt while the Atari side streams sector reads,
# against the same measurement with the bus idle. Argument: the build directory.
set -u
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
build=$(cd "$build" && pwd) || exit 1
if [ ! -x "$build/bench/drivehost_echo_probe" ]; then
    echo "$build/bench/drivehost_echo_probe is not built (needs tests and benchmarks on)" >&2
    exit 1
fi
exec "$build/bench/drivehost_echo_probe" "$build"
