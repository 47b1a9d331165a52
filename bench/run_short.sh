#!/bin/sh
# Runs one benchmark as CI does (the test sets KATO_BENCH_SHORT=1): it passes when the benchmark
# ends with status 0 (in the short mode: its figures were printed, whatever the ratio) and the
# last line of its standard output gives the ratio against its baseline.
out=$(mktemp /tmp/kato-bench-XXXXXX)
trap 'rm -f "$out"' EXIT
"$@" >"$out"
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
    echo "run_short: $1 ended with status $status" >&2
    exit 1
fi
if ! tail -n 1 "$out" | grep -q 'ratio [0-9]'; then
    echo "run_short: the last line of $1 gives no ratio against its baseline" >&2
    exit 1
fi
