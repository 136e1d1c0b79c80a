#!/usr/bin/env bash
# scripts/services.sh stops only the processes it started: a service that ended and whose PID
# another program took since is not stopped with the others.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/scripts/Expect.sh
source "$here/Expect.sh"
# shellcheck source=scripts/services.sh
source "$here/../../scripts/services.sh"

# reuse PID: starts a program with that PID (the kernel hands out the one after ns_last_pid, which
# root may set), as a busy machine would in time; its PID in `other`. Other processes forking
# meanwhile can take it first: some tries.
reuse() {
    local try
    for ((try = 0; try < 50; try++)); do
        echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid
        sleep 300 &
        other=$!
        ((other == $1)) && return 0
        kill "$other"
    done
    return 1
}

# skip WHY: ends the test as skipped (the status CTest is told means it).
skip() {
    echo "skipped: $1"
    exit 77
}

[ -w /proc/sys/kernel/ns_last_pid ] || skip "giving a process a chosen PID needs root"
velko_services_up dbus || exit 1
bus=$VELKO_LAST_PID
{
    kill -KILL "$bus"
    wait "$bus"
} 2>/dev/null
reuse "$bus" || skip "other processes kept taking the PID"
velko_services_down
expect "the other program is left running" kill -0 "$other"
kill "$other"
expect_done
