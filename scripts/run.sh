#!/usr/bin/env bash
# Builds morvanix and runs the main job: the SIO server drivehost on the NetSIO
# bus, with an example disk in D1:. An emulator started with "-netsio" on the
# same port (atari800 -netsio 9997) becomes the Atari it serves.
#   MORVANIX_NETSIO=HOST:PORT  where the emulator listens (default 127.0.0.1:9997)
#   further arguments go to drivehost (more images, -t, -m, ...); a tool name as
#   the first argument runs that tool instead (scripts/run.sh lsdisk x.atr).
set -u
MORVANIX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$MORVANIX_ROOT/scripts/deps.sh"
morvanix_install_deps || exit 1
# Root rights are for installing packages only: through sudo, everything from
# here on runs as the user who called it.
morvanix_drop_root "$0" "$@" || exit 1
morvanix_build build -DMORVANIX_TESTS=OFF -DMORVANIX_BENCHMARKS=OFF || exit 1
# No cd: image names on the command line are relative to where the user is.
bin="$MORVANIX_ROOT/build"

# A tool name first runs that tool; the names come from the executable's own
# usage line ("usage: morvanix drivehost|diskpump|...|drivectl..."), so every
# tool it holds is known here.
tools=$("$bin/morvanix" 2>/dev/null | sed -n 's/^usage: morvanix \([^.]*\).*/\1/p')
if [ -n "${1:-}" ]; then
    case "|$tools|" in
    *"|$1|"*) exec "$bin/morvanix" "$@" ;;
    esac
fi

# The example disk: a DOS disk with the Vestrix boot menu, built by treepack
# from a README and a small Atari program assembled here.
example="$MORVANIX_ROOT/build/example"
if [ ! -f "$example/example.atr" ]; then
    rm -rf "$example" && mkdir -p "$example/files" || exit 1
    src="$MORVANIX_ROOT/scripts/example"
    cp "$src/README.TXT" "$example/files/" || exit 1
    ca65 -o "$example/hello.o" "$src/hello.s" &&
        ld65 -C "$src/hello.cfg" -o "$example/files/HELLO.XEX" "$example/hello.o" || exit 1
    "$bin/morvanix" treepack "$example/example.atr" "$example/files" >/dev/null || exit 1
fi

# Logged in as root there is nobody to drop to: the server then keeps the
# Atari from running host commands or touching host files by name.
guard=()
if [ "$(id -u)" -eq 0 ]; then
    echo "running as root: starting drivehost with -R (no remote shell or host file commands)"
    guard=(-R)
fi
exec "$bin/drivehost" -f "netsio:${MORVANIX_NETSIO:-127.0.0.1:9997}" "${guard[@]}" "$example/example.atr" "$@"
