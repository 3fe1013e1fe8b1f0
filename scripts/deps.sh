# Sourced by the set-up scripts: makes sure the Debian packages the build needs
# are present, installing the missing ones when running as root or with sudo.
MORVANIX_PACKAGES="cmake ninja-build g++ pkg-config zlib1g-dev libncurses-dev googletest libgtest-dev libgmock-dev libbenchmark-dev cc65 tmux time"

morvanix_missing_packages() {
    local missing="" p
    for p in $MORVANIX_PACKAGES; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    echo "$missing"
}

morvanix_install_deps() {
    local missing
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "note: not a Debian system; make sure these are installed: $MORVANIX_PACKAGES" >&2
        return 0
    fi
    missing=$(morvanix_missing_packages)
    [ -z "$missing" ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo"
        else
            echo "error: missing Debian packages:$missing" >&2
            echo "install them with: sudo apt-get install$missing" >&2
            return 1
        fi
    fi
    echo "installing missing packages:$missing"
    $sudo apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null || {
        echo "error: could not install:$missing" >&2
        return 1
    }
}

# morvanix_build <dir> [cmake options...]
morvanix_build() {
    local dir="$1"
    shift
    cmake -S "$MORVANIX_ROOT" -B "$MORVANIX_ROOT/$dir" -G Ninja "$@" >/dev/null || return 1
    cmake --build "$MORVANIX_ROOT/$dir" || return 1
}
