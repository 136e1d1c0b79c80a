# shellcheck shell=bash
# Checks for the scripts' tests; sourced. Each failed check is reported, and the test ends with
# `expect_done`, failing when any check failed.

expect_failures=0

# expect WHAT COMMAND...: COMMAND succeeds, or WHAT is reported as failed.
expect() {
    local what=$1
    shift
    "$@" && return 0
    echo "FAILED: $what" >&2
    expect_failures=$((expect_failures + 1))
}

# Whether TEXT holds a line that matches the extended regular expression PATTERN.
has_line() { grep -qE -- "$2" <<<"$1"; }
lacks_line() { ! has_line "$@"; }

expect_done() {
    ((expect_failures == 0)) || { echo "$expect_failures checks failed" >&2; exit 1; }
    echo "all checks passed"
}
