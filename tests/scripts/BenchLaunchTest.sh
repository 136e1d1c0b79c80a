#!/usr/bin/env bash
# The launch benchmark as built (its folder is the argument) on the test desktop, through
# bench/run, with a velko that ends at once: each run says how velko ended in place of a figure
# (a wait cut short is not a launch time), its rows are failed and bench/run exits 1; stopping a
# velko that hung is not reported as a failure of its own.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/scripts/Expect.sh
source "$here/Expect.sh"
if [ "${VELKO_TEST_SERVICES:-}" != 1 ]; then
    echo "needs the test desktop: run through scripts/test"
    exit 77
fi
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velko-bench-launch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ending CASE HOW TRAY IDLE: bench/run launch on a velko that ends by the shell command HOW; TRAY
# and IDLE are how the benchmark must say each of its parts ended (patterns).
ending() {
    local case=$1 how=$2 tray=$3 idle=$4 output status
    printf '#!/bin/sh\necho "a velko that cannot start"\n%s\n' "$how" >"$work/velko"
    chmod +x "$work/velko"
    output=$(VELKO_BENCH_BIN="$bin" VELKO_BENCH_VELKO="$work/velko" VELKO_BENCH_OUT="$work/out" \
        "$root/bench/run" launch 2>&1)
    status=$?
    expect "$case: bench/run exits 1" test "$status" = 1
    expect "$case: no launch time" \
        has_line "$output" '^\| launch to the tray icon .*\| failed \(exit 1\) +\| .*\| - +\| no '
    expect "$case: no idle figure" \
        has_line "$output" '^\| idle, signed in.*\| failed \(exit 1\) +\| .*\| - +\| no '
    local problem="^problem: velko_bench_launch"
    expect "$case: why there is no launch time" has_line "$output" \
        "$problem: launch to tray icon: no figure: velko $tray\$"
    expect "$case: why there is no idle figure" has_line "$output" \
        "$problem: idle, signed in: no figure: velko $idle"
    expect "$case: the benchmark printed no figure" \
        lacks_line "$(grep -v ': no figure: ' "$work/out/launch.txt")" ' [0-9.]+ s|median|%'
    expect "$case: the reason alone, no test library's failure" \
        lacks_line "$(cat "$work/out/launch.txt")" 'Failure|ended by signal'
    rm -rf "${work:?}/out"
}

first_line='the line "Velko initialization complete"'
ending "exits 3" "exit 3" "exited with status 3 before its tray icon" \
    "exited with status 3 before $first_line"
ending "killed" 'kill -KILL $$' "was killed by SIGKILL before its tray icon" \
    "was killed by SIGKILL before $first_line"
# Silent until the waits run out, then stopped.
ending "hangs" 'exec sleep 300' "ran 10 s without its tray icon \(the time-out\)" \
    "ran 30 s without $first_line \(the time-out\)"
expect_done
