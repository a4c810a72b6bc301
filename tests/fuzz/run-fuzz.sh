#!/bin/sh
# Builds the SF2 image fuzzer with clang in its own build folder and runs it on one core.
#   tests/fuzz/run-fuzz.sh [SECONDS]      default 300
# Findings are written to the build folder; once fixed, copy a reproducer into tests/fuzz/crashes/
# so the replay test keeps running it.
set -eu
seconds=${1:-300}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WENOLA_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DWENOLA_BUILD_PLUGIN=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target sf2_fuzzer sf2_fuzz_seeds

work="$build/tests/fuzz"
mkdir -p "$work/corpus" "$work/findings"
"$work/sf2_fuzz_seeds" "$work/corpus"
# Inputs stay small: the zones of a preset multiply with the zones of its instruments, so a large
# input measures memory, not the parser.
exec "$work/sf2_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$root/tests/fuzz/crashes"
