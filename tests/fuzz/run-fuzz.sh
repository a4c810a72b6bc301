#!/bin/sh
# Builds every fuzz target with clang and libFuzzer in its own build folder and runs each for the
# given time, two at a time at the lowest priority.
#   tests/fuzz/run-fuzz.sh [SECONDS [TARGET...]]     default 300 s each, every target
#   WENOLA_FUZZ_MERGE=1 tests/fuzz/run-fuzz.sh ...  then minimise the grown corpora into corpus/
# Targets: sf2 (the in-memory SF2 parser), sf2_file, sf3_stream (one compressed sample), state,
# events, list_files, midi_file.
# Each target's log (executions, coverage) and findings are in <build>/fuzz-work/<target>/; once a
# finding is fixed, copy it into tests/fuzz/crashes/<target>/ so the replay test keeps running it.
set -eu
seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=${*:-sf2 sf2_file sf3_stream state events list_files midi_file}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WENOLA_FUZZ_BUILD:-$root/build-fuzz}
jobs=${WENOLA_FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DWENOLA_BUILD_PLUGIN=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWENOLA_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
programs=""
for t in $targets; do programs="$programs ${t}_fuzzer"; done
cmake --build "$build" -j2 --target sf2_fuzz_seeds $programs

# Inputs stay small: a real bank's tables fit, its sample data does not (cut-bank.py).
max_len() {
    case $1 in
    sf2) echo 8192 ;;
    sf2_file) echo 262144 ;;
    events | midi_file) echo 8192 ;;
    *) echo 65536 ;;
    esac
}

run_one() {
    t=$1
    work="$build/fuzz-work/$t"
    mkdir -p "$work/corpus" "$work/findings"
    if [ "$t" = sf2 ]; then
        "$build/tests/fuzz/sf2_fuzz_seeds" "$work/corpus"
        seeds="$root/tests/fuzz/corpus/sf2"
    else
        seeds="$root/tests/fuzz/corpus/$t"
    fi
    # A target's dictionary, when it has one, is tests/fuzz/<target>.dict.
    dict=""
    [ -f "$root/tests/fuzz/$t.dict" ] && dict="-dict=$root/tests/fuzz/$t.dict"
    nice -n 19 "$build/tests/fuzz/${t}_fuzzer" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
        -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/" $dict \
        "$work/corpus" "$seeds" >"$work/log" 2>&1 || echo "$t: finding, see $work/findings/ and $work/log"
    if [ "${WENOLA_FUZZ_MERGE:-0}" = 1 ]; then
        rm -rf "$work/merged" && mkdir -p "$work/merged"
        nice -n 19 "$build/tests/fuzz/${t}_fuzzer" -merge=1 -max_len="$(max_len "$t")" "$work/merged" \
            "$root/tests/fuzz/corpus/$t" "$work/corpus" >>"$work/log" 2>&1
        rm -rf "$root/tests/fuzz/corpus/$t" && mv "$work/merged" "$root/tests/fuzz/corpus/$t"
    fi
    printf '%-11s %s\n' "$t" "$(grep -E '^#[0-9]+' "$work/log" | tail -n 1)"
}

running=0
for t in $targets; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait
