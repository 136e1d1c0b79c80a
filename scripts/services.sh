# The headless desktop that Velko's tests run in, as a library: source it, then
#
#     velko_services_up                 # everything, in dependency order
#     velko_services_up chroma          # or only some: x11 dbus keyring desktop pulseaudio chroma
#
# brings the services up in the background, exports their addresses (DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, VELKO_CHROMA_URL, private XDG_* folders) and installs an
# EXIT trap that stops every process it started, newest first, and removes the one temporary
# folder that holds their sockets, data and logs. Nothing is left running, also when tests fail.

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

VELKO_SERVICES_DIR=""
VELKO_SERVICE_IDS=()
VELKO_PENDING=()
VELKO_LAST_PID=""

velko_services_up() {
    local started=$EPOCHREALTIME service
    local -a services=("$@")
    ((${#services[@]})) || services=(x11 dbus keyring desktop pulseaudio chroma)
    _velko_services_init || return 1
    for service in "${services[@]}"; do
        "_velko_start_$service" || return 1
    done
    _velko_await_pending || return 1
    export VELKO_TEST_SERVICES=1
    velko_say "services up in $(velko_ms_since "$started") ms: ${services[*]}"
}

velko_services_down() {
    local i
    for ((i = ${#VELKO_SERVICE_IDS[@]} - 1; i >= 0; i--)); do
        velko_stop_process "${VELKO_SERVICE_IDS[i]}"
    done
    VELKO_SERVICE_IDS=()
    VELKO_PENDING=()
    if [[ -n "$VELKO_SERVICES_DIR" ]]; then
        rm -rf "$VELKO_SERVICES_DIR"
        VELKO_SERVICES_DIR=""
    fi
}

# A process's identity, "PID:START": its start time (field 22 of /proc/PID/stat, clock ticks
# since boot) tells it from a later process given the same PID, as happens within minutes on a
# busy machine. Fails when there is no such process, or only its zombie.
velko_process_id() { _velko_identify "$1" && echo "$REPLY"; }

# Whether the process that `id` (from velko_process_id) names still runs.
velko_still_running() { _velko_identify "${1%%:*}" && [[ $REPLY == "$1" ]]; }

# velko_process_id's answer in REPLY, read without a subshell: stopping polls it.
_velko_identify() {
    local stat
    local -a fields
    REPLY=""
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    # The command, in parentheses, may hold spaces and parentheses: the fields after it count
    # from field 3, the state.
    read -r -a fields <<<"${stat##*) }"
    [[ ${fields[0]} != Z ]] || return 1
    REPLY="$1:${fields[19]}"
}

# Asks the process that `id` names to stop and waits for it (2 s at most, then it is killed). A
# PID that another program has taken since is left alone.
velko_stop_process() {
    local id=$1 i
    velko_still_running "$id" || return 0
    kill -TERM "${id%%:*}" 2>/dev/null || return 0
    for ((i = 0; i < 200; i++)); do
        velko_still_running "$id" || return 0
        sleep 0.01
    done
    ! velko_still_running "$id" || kill -KILL "${id%%:*}" 2>/dev/null || true
}

# Starts a ChromaDB server in the background; its PID lands in VELKO_LAST_PID. The script is run
# itself, not through npx: stopping an npx wrapper leaves the server running.
velko_chroma_launch() {
    local dir=$1 port=$2 log=$3
    mkdir -p "$dir" || return 1
    "$VELKO_ROOT/node_modules/.bin/chroma" run --path "$dir" --port "$port" \
        </dev/null >"$log" 2>&1 &
    VELKO_LAST_PID=$!
}

velko_chroma_heartbeat() {
    curl -fsS --max-time 2 -o /dev/null "$1/api/v2/heartbeat" 2>/dev/null
}

# Waits until `command...` succeeds. Answers 1 when the process `pid` is gone first, 2 after
# `limit_ms` milliseconds.
velko_wait_for() {
    local pid=$1 limit_ms=$2 started=$EPOCHREALTIME
    shift 2
    until "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || return 1
        (($(velko_ms_since "$started") < limit_ms)) || return 2
        sleep 0.01
    done
}

_velko_services_init() {
    [[ -z "$VELKO_SERVICES_DIR" ]] || return 0
    VELKO_SERVICES_DIR="$(mktemp -d "${TMPDIR:-/tmp}/velko-services.XXXXXX")" || return 1
    velko_on_exit velko_services_down
    mkdir -m 700 "$VELKO_SERVICES_DIR/runtime" || return 1
    mkdir "$VELKO_SERVICES_DIR"/{config,data,logs} || return 1
    export XDG_RUNTIME_DIR="$VELKO_SERVICES_DIR/runtime"
    export XDG_CONFIG_HOME="$VELKO_SERVICES_DIR/config"
    export XDG_DATA_HOME="$VELKO_SERVICES_DIR/data"
    # Tests choose their Qt platform themselves; a developer's Wayland session must not leak in.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

_velko_log() { printf '%s\n' "$VELKO_SERVICES_DIR/logs/$1.log"; }

# Runs a command in the background with its output in its log, and tracks its PID. A plain
# background command is exec'd in the forked child, so the PID is the program's own.
_velko_spawn() {
    local name=$1
    shift
    "$@" </dev/null >"$(_velko_log "$name")" 2>&1 &
    _velko_track $!
}

_velko_track() {
    VELKO_LAST_PID=$1
    VELKO_SERVICE_IDS+=("$(velko_process_id "$1")")
}

# Notes how to tell that the service just spawned is ready (arguments without spaces). Services
# that need only X and D-Bus start side by side and are awaited together.
_velko_expect() {
    local name=$1
    shift
    VELKO_PENDING+=("$name $VELKO_LAST_PID $*")
}

_velko_await_pending() {
    local entry status
    local -a parts
    for entry in "${VELKO_PENDING[@]}"; do
        read -r -a parts <<<"$entry"
        status=0
        velko_wait_for "${parts[1]}" 20000 "${parts[@]:2}" || status=$?
        case $status in
            0) continue ;;
            1) velko_say "error: ${parts[0]} exited while starting" ;;
            *) velko_say "error: ${parts[0]} did not come up within 20 s" ;;
        esac
        _velko_show_log "${parts[0]}"
        return 1
    done
    VELKO_PENDING=()
}

_velko_show_log() {
    local log
    log="$(_velko_log "$1")"
    [[ -s "$log" ]] || return 0
    velko_say "last lines of $1's log:"
    tail -n 20 "$log" >&2
}

# -displayfd lets the server take a free display number itself and write it down once it accepts
# connections (the descriptor given to the function call is inherited by the server).
_velko_start_x11() {
    local displayfile="$VELKO_SERVICES_DIR/display"
    _velko_spawn x11 Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile"
    _velko_expect x11 test -s "$displayfile"
    _velko_await_pending || return 1
    DISPLAY=":$(<"$displayfile")"
    export DISPLAY
    _velko_expect x11 xdpyinfo
    _velko_await_pending
}

# A session bus without service activation: nothing is started behind our back (and so outlives
# us), and a call to a service we did not start fails at once instead of popping up a prompt.
_velko_start_dbus() {
    local config="$VELKO_SERVICES_DIR/session-bus.conf"
    local addressfile="$VELKO_SERVICES_DIR/bus-address"
    cat >"$config" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$VELKO_SERVICES_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
    # Not forked: a daemon that is not our child lingers as a zombie until init reaps it, which
    # in a container can take a second or more.
    _velko_spawn dbus dbus-daemon --config-file="$config" --nofork --print-address=3 \
        3>"$addressfile"
    _velko_expect dbus test -s "$addressfile"
    _velko_await_pending || return 1
    DBUS_SESSION_BUS_ADDRESS="$(<"$addressfile")"
    export DBUS_SESSION_BUS_ADDRESS
}

_velko_bus_name_owned() {
    [[ "$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1")" == *"boolean true"* ]]
}

# A newline on standard input is the empty password that creates and unlocks the login keyring;
# an empty input creates none, and every later call fails. The name is claimed a moment after.
# In the foreground, as our child: one that detaches itself is init's, and ends only with a bus
# that it may not have reached yet. Once on the bus it ends with it; its death signal ends it with
# this shell too, also one killed before its EXIT trap can stop it.
_velko_start_keyring() {
    setpriv --pdeathsig TERM gnome-keyring-daemon --foreground --unlock --components=secrets \
        <<<'' >"$(_velko_log keyring)" 2>&1 &
    _velko_track $!
    _velko_expect keyring _velko_bus_name_owned org.freedesktop.secrets
}

_velko_x_window() { [[ -n "$(xdotool search "$@" 2>/dev/null)" ]]; }

# A compositor (translucent windows), a tray host and a notification server, each awaited by
# what it provides: xcompmgr names its (unmapped) window just before it takes the compositing
# selection, trayer shows its panel after it took the tray selection.
_velko_start_desktop() {
    _velko_spawn xcompmgr xcompmgr
    _velko_expect xcompmgr _velko_x_window --name '^xcompmgr$'
    _velko_spawn trayer trayer --edge bottom --align right --widthtype request --height 24
    _velko_expect trayer _velko_x_window --onlyvisible --name '^panel$'
    _velko_spawn dunst dunst
    _velko_expect dunst _velko_bus_name_owned org.freedesktop.Notifications
}

# User mode, in the foreground of a background job. As root it warns that it is not meant to run
# as root and carries on, which is what we want here.
_velko_start_pulseaudio() {
    local dir="$VELKO_SERVICES_DIR/pulse"
    mkdir "$dir" || return 1
    cat >"$dir/default.pa" <<END
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=speakers sink_properties=device.description=speakers
load-module module-null-sink sink_name=meeting sink_properties=device.description=meeting
load-module module-null-sink sink_name=micfeed sink_properties=device.description=micfeed
load-module module-remap-source master=micfeed.monitor source_name=virtualmic
set-default-sink speakers
set-default-source virtualmic
END
    export PULSE_SERVER="unix:$dir/native"
    _velko_spawn pulseaudio pulseaudio --system=no --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --realtime=no --high-priority=no -n -F "$dir/default.pa"
    _velko_expect pulseaudio pactl info
}

# A loopback port nothing listens on, below Linux's ephemeral range so that no outgoing
# connection takes it meanwhile. Another server could still bind it first: the bring-up then
# fails with ChromaDB's log, rare enough not to retry.
_velko_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
}

_velko_start_chroma() {
    local port
    port="$(_velko_free_port)"
    velko_chroma_launch "$VELKO_SERVICES_DIR/chroma" "$port" "$(_velko_log chroma)" || return 1
    _velko_track "$VELKO_LAST_PID"
    export VELKO_CHROMA_URL="http://127.0.0.1:$port"
    _velko_expect chroma velko_chroma_heartbeat "$VELKO_CHROMA_URL"
}
