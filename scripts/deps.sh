# Sourced by the set-up scripts: makes sure the Debian packages the build needs
# are present, installing the missing ones with root rights (as root, or through
# sudo), and runs everything else as the user who started the script.
MORVANIX_PACKAGES="cmake ninja-build g++ pkg-config zlib1g-dev libncurses-dev libcairo2-dev fonts-dejavu-core googletest libgtest-dev libgmock-dev libbenchmark-dev poppler-utils cc65 tmux time man-db dpkg-dev libmicrohttpd-dev nlohmann-json3-dev libsodium-dev chromium chromium-driver python3-selenium"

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
        # sudo may ask for the password, but only where someone can answer.
        if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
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

# The ordinary user behind "sudo bash scripts/...", or nothing.
morvanix_invoking_user() {
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
        id -u "$SUDO_USER" >/dev/null 2>&1; then
        echo "$SUDO_USER"
    fi
}

# morvanix_drop_root <script> [arguments...]: started through sudo, runs the
# script again as the user who called sudo (the packages are in by then) and
# does not return; otherwise returns at once. Build folders that an earlier run
# as root left behind are handed to that user first.
morvanix_drop_root() {
    local user dir
    user=$(morvanix_invoking_user)
    [ -z "$user" ] && return 0
    for dir in build build-asan build-release; do
        if [ -d "$MORVANIX_ROOT/$dir" ] && [ "$(stat -c %u "$MORVANIX_ROOT/$dir")" = 0 ]; then
            chown -R "$user": "$MORVANIX_ROOT/$dir" || return 1
        fi
    done
    echo "packages are in place; building and running as $user, not as root"
    local script="$1"
    shift
    local env=(env) var
    for var in MORVANIX_NETSIO DRIVEHOST_DEVICE DISKPUMP_DEVICE ATRPATH TERM; do
        [ -n "${!var+set}" ] && env+=("$var=${!var}")
    done
    if command -v runuser >/dev/null 2>&1; then
        exec runuser -u "$user" -- "${env[@]}" bash "$script" "$@"
    fi
    exec sudo -u "$user" -H -- "${env[@]}" bash "$script" "$@"
}

# morvanix_build <dir> [cmake options...]
morvanix_build() {
    local dir="$1"
    shift
    cmake -S "$MORVANIX_ROOT" -B "$MORVANIX_ROOT/$dir" -G Ninja "$@" >/dev/null || return 1
    cmake --build "$MORVANIX_ROOT/$dir" || return 1
}
