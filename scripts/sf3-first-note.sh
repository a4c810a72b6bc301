#!/bin/sh
# Debian's compressed bank MuseScore_General_Lite.sf3, Wenola beside FluidSynth: the time from
# loading its piano to the piano's first note (FluidSynth: starting with the bank and playing one
# note of a MIDI file, all its samples loaded as it does by default, and again with its dynamic
# sample loading, which loads only the piano's), then Wenola's decoder throughput and the resident
# memory of one instance with four drawers of the bank. Run after building (make test, or
# cmake --build build --target compressed_bank_bench).
#   scripts/sf3-first-note.sh [BUILD]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bank=/usr/share/sounds/sf3/MuseScore_General_Lite.sf3
bench=$build/tests/compressed_bank_bench
[ -f "$bank" ] || { echo "$bank is missing (Debian package musescore-general-soundfont-small)"; exit 1; }
[ -x "$bench" ] || { echo "$bench is missing: build the target compressed_bank_bench"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One note: middle C on channel 1 (program 0, the piano), held a quarter of a second.
printf 'MThd\000\000\000\006\000\000\000\001\001\340MTrk\000\000\000\015\000\220\074\144\203\140\200\074\000\000\377\057\000' \
    >"$work/note.mid"

seconds() { # command...: wall-clock seconds the command takes
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk "BEGIN { printf \"%.2f\", $end - $start }"
}

echo "First note of the piano (wall clock; FluidSynth: process start, bank load, one note rendered):"
"$bench" --benchmark_filter='PianoFirstNote' 2>/dev/null | grep BM_ || true
echo "  FluidSynth, all samples at load:     $(seconds fluidsynth -n -i -q -F "$work/out.wav" "$bank" "$work/note.mid") s"
echo "  FluidSynth, dynamic sample loading:  $(seconds fluidsynth -n -i -q -o synth.dynamic-sample-loading=1 -F "$work/out.wav" "$bank" "$work/note.mid") s"
echo
echo "Decoder throughput (every sample of the bank):"
"$bench" --benchmark_filter='DecodeThroughput' 2>/dev/null | grep BM_ || true
echo
echo "Resident memory, four drawers (1: four presets, 0: the piano four times), each in its own process:"
for arg in 1 0; do
    "$bench" --benchmark_filter="FourDrawersResident/$arg/" 2>/dev/null | grep BM_ || true
done
