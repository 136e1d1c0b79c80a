#!/usr/bin/env bash
# bench/run against stand-in benchmarks (VELKO_BENCH_BIN): a benchmark that is killed, fails or
# prints no figure gives rows that say so and are not met, the table is printed all the same and
# bench/run exits 1, with each "no figure" the benchmark explained listed under it; whole
# benchmarks give their rows and 0; a name that is no row, empty or blank ones too, stops it before
# anything is built or written, with 2.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/scripts/Expect.sh
source "$here/Expect.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velko-bench-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

launched='launch to tray icon median 0.300 s, bare Qt tray program median 0.200 s, ratio 1.50'
idle='idle, signed in: 0.40 % of one core over 20 s, resident memory 90.0 MB'
# order NAME: an order's line of figures, every sentence heard right.
order() {
    printf 'order %s: end of speech to final text: velko median 0.40 s, worst 0.60 s; floor' "$1"
    printf ' (bare decoder) median 0.30 s, worst 0.50 s; velko / floor 1.33; 8 sentences, 0 not'
    printf ' heard once on their side whole and apart (the floor: 0) (load 1.00 0.90 0.80)\n'
}

# executable FILE: FILE becomes the bash script on standard input.
executable() {
    mkdir -p "$(dirname "$1")"
    { echo '#!/usr/bin/env bash' && cat; } >"$1"
    chmod +x "$1"
}

# stand_in NAME: the benchmark program velko_bench_NAME becomes the script on standard input.
stand_in() { executable "$work/build/bench/velko_bench_$1"; }

# bench_run ROW...: bench/run on the stand-ins; its output in `output`, its status in `status`.
bench_run() {
    output=$(VELKO_BENCH_BIN="$work/build/bench" VELKO_BENCH_OUT="$work/out" \
        VELKO_TEST_SERVICES=1 "$root/bench/run" "$@" 2>&1)
    status=$?
    rm -rf "${work:?}/build" "${work:?}/out"
}

whole_benchmarks() {
    stand_in launch <<<"echo '$launched'; echo '$idle'"
    stand_in live_audio <<END
printf 'planned order %s\n' 'one steady stream' 'a stream per sentence'
echo '$(order 'one steady stream')'
echo '$(order 'a stream per sentence')'
END
    bench_run launch orders
    expect "whole benchmarks: bench/run exits 0" test "$status" = 0
    expect "whole benchmarks: the launch row" \
        has_line "$output" '^\| launch to the tray icon .*\| 0\.300 s .*\| 1\.50 +\| yes '
    expect "whole benchmarks: the idle row" has_line "$output" '^\| idle, signed in.*\| 0\.40 % '
    expect "whole benchmarks: a row per order" \
        test "$(grep -cE '^\| velko, .*, 8/8 right .*\| yes ' <<<"$output")" = 2
    expect "whole benchmarks: no problem" lacks_line "$output" 'problem|no figure|failed|killed'
}

killed_launch() {
    stand_in launch <<<"echo '$launched'; kill -TERM \$\$"
    bench_run launch
    expect "killed launch: bench/run exits 1" test "$status" = 1
    expect "killed launch: the table is printed" has_line "$output" '^\| benchmark +\| goal '
    expect "killed launch: its figure is marked and not met" \
        has_line "$output" '^\| launch to the tray icon .*\| killed by SIGTERM: 0\.300 s .*\| no '
    expect "killed launch: the figure it never printed" \
        has_line "$output" '^\| idle, signed in.*\| killed by SIGTERM +\| .*\| no '
    expect "killed launch: said under the table" \
        has_line "$output" '^problem: velko_bench_launch: killed by SIGTERM'
}

launch_without_figures() {
    stand_in launch <<<"echo 'launch to tray icon: no tray host on this display'; echo '$idle'"
    bench_run launch
    expect "no figure: bench/run exits 1" test "$status" = 1
    expect "no figure: the row says so" \
        has_line "$output" '^\| launch to the tray icon .*\| no figure +\| .*\| - +\| no '
    expect "no figure: the whole row stands" has_line "$output" '^\| idle, signed in.*\| 0\.40 % '
}

orders_cut_short() {
    stand_in live_audio <<END
printf 'planned order %s\n' 'one steady stream' 'a stream per sentence' 'its own output'
echo '$(order 'one steady stream')'
echo '$(order 'a stream per sentence')'
kill -TERM \$\$
END
    bench_run orders
    expect "orders cut short: bench/run exits 1" test "$status" = 1
    expect "orders cut short: the orders heard keep their rows" \
        test "$(grep -cE '^\| velko, .*, 8/8 right .*\| yes ' <<<"$output")" = 2
    expect "orders cut short: the order never heard" \
        has_line "$output" '^\| velko, its own output +\| .*\| killed by SIGTERM +\| .*\| no '
}

# A benchmark that ends before it names anything, and programs that are not there at all.
nothing_printed() {
    stand_in live_audio <<<"exit 2"
    bench_run orders others
    expect "nothing printed: bench/run exits 1" test "$status" = 1
    expect "nothing printed: one row for the orders" \
        has_line "$output" '^\| velko, the orders +\| .*\| failed \(exit 2\) +\| .*\| no '
    expect "nothing printed: the missing programs" \
        test "$(grep -cE '^\| velko_bench_.*\| failed \(exit 127\): see ' <<<"$output")" = 6
}

# A benchmark whose velko ended says why in place of its figures and exits 1.
velko_ended() {
    stand_in launch <<'END'
echo 'launch to tray icon: no figure: velko exited with status 3 before its tray icon'
echo 'idle, signed in: no figure: velko was killed by SIGSEGV before the end of the run'
exit 1
END
    bench_run launch
    expect "velko ended: bench/run exits 1" test "$status" = 1
    expect "velko ended: no launch figure" \
        has_line "$output" '^\| launch to the tray icon .*\| failed \(exit 1\) +\| .*\| - +\| no '
    expect "velko ended: no idle figure" \
        has_line "$output" '^\| idle, signed in.*\| failed \(exit 1\) +\| .*\| no '
    expect "velko ended: why, under the table" has_line "$output" \
        '^problem: velko_bench_launch: launch to tray icon: no figure: velko exited with status 3 '
    expect "velko ended: each why" \
        test "$(grep -c '^problem: velko_bench_launch: .*: no figure: ' <<<"$output")" = 2
}

# refused WHAT NAME ROW...: bench/run given ROW... stops before it builds, starts or writes
# anything, with exit status 2, saying NAME is no row and naming the rows there are. Its build is
# a stand-in cmake that would succeed, so that a run let through would go on to the benchmarks.
refused() {
    local what=$1 name=$2
    shift 2
    executable "$work/tools/cmake" <<<"touch '$work/built'"
    stand_in launch <<<"touch '$work/launched'"
    output=$(PATH="$work/tools:$PATH" VELKO_BUILD_DIR="$work/build" VELKO_BENCH_OUT="$work/out" \
        VELKO_TEST_SERVICES=1 "$root/bench/run" "$@" 2>&1)
    status=$?
    expect "$what: bench/run exits 2" test "$status" = 2
    expect "$what: the name is said" has_line "$output" "no row is named \"$name\""
    expect "$what: the rows there are" \
        has_line "$output" 'the rows: launch silence heard orders cycle hour typing others$'
    expect "$what: nothing built" test ! -e "$work/built"
    expect "$what: no benchmark ran" test ! -e "$work/launched"
    expect "$what: no output folder" test ! -e "$work/out"
    expect "$what: no table" lacks_line "$output" '^\| '
    rm -rf "${work:?}/tools" "${work:?}/build" "${work:?}/out" "$work/built" "$work/launched"
}

# A name that is no row (here a benchmark's, whose row is "heard"), and names that are empty or
# blank, which would otherwise pass for no name (every row) or for none.
unknown_rows() {
    refused "unknown row" live_audio launch live_audio
    refused "empty name" "" ""
    refused "blank name" " " " "
    refused "tab" $'\t' $'\t'
    refused "empty name after a row" "" launch ""
    refused "two rows in one name" "launch silence" "launch silence"
}

whole_benchmarks
unknown_rows
velko_ended
killed_launch
launch_without_figures
orders_cut_short
nothing_printed
expect_done
