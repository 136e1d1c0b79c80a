#!/usr/bin/env bash
# The test desktop's keyring ends with its bus, and with the shell that brought it up even when
# that shell is killed before its EXIT trap can stop it.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/scripts/Expect.sh
source "$here/Expect.sh"
# shellcheck source=scripts/services.sh
source "$here/../../scripts/services.sh"

# ended ID: the process that ID names has ended within 5 s.
ended() {
    local i
    for ((i = 0; i < 500; i++)); do
        velko_still_running "$1" || return 0
        sleep 0.01
    done
    return 1
}

# The owner: a shell of its own that brings up a bus and a keyring, writes their ids and its
# folder to `ids`, and becomes a sleep that stands for the tests it would run.
ids=$(mktemp)
for end in owner bus; do
    : >"$ids"
    (
        velko_services_up dbus keyring 2>/dev/null || exit 1
        echo "${VELKO_SERVICE_IDS[*]} $VELKO_SERVICES_DIR" >"$ids"
        exec sleep 300
    ) &
    owner=$(velko_process_id $!)
    disown  # killed on purpose: no notice of it
    until [[ -s "$ids" ]] || ! velko_still_running "$owner"; do sleep 0.01; done
    read -r bus keyring folder <"$ids" || { echo "FAILED: no services came up" >&2; exit 1; }
    kill -KILL "${!end%%:*}"
    expect "the keyring ends with its $end" ended "$keyring"
    # What the killed owner's trap would have done.
    for id in "$keyring" "$bus" "$owner"; do velko_stop_process "$id"; done
    rm -rf "$folder"
done
rm -f "$ids"
expect_done
