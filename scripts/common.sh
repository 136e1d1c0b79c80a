# Shared by the scripts of this folder; sourced, never run.

VELKO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

velko_say() { printf 'velko: %s\n' "$*" >&2; }

velko_die() {
    velko_say "error: $*"
    exit 1
}

velko_build_dir() { printf '%s\n' "${VELKO_BUILD_DIR:-$VELKO_ROOT/build}"; }

# Runs a command as root: directly when we are root, else through sudo, which may ask for a
# password only when someone is at a terminal to type it.
velko_as_root() {
    if ((EUID == 0)); then
        "$@"
    elif ! command -v sudo >/dev/null; then
        velko_die "'$*' needs root: run this as root or install sudo"
    elif [[ -t 0 ]]; then
        sudo "$@"
    else
        sudo -n "$@"
    fi
}

# Milliseconds since a moment taken from $EPOCHREALTIME (whose decimal mark follows the locale).
velko_ms_since() {
    local now=$EPOCHREALTIME
    echo $(((${now//[.,]/} - ${1//[.,]/}) / 1000))
}

# Runs `command` when the script ends, also on Ctrl-C or TERM: an untrapped signal ends bash
# without running its EXIT trap. (An interactive shell that sourced us keeps its own handling.)
velko_on_exit() {
    # shellcheck disable=SC2064 # the command is meant to be fixed now
    trap "$1" EXIT
    if [[ $- != *i* ]]; then
        trap 'exit 130' INT
        trap 'exit 143' TERM
    fi
}
