#!/usr/bin/env bash
# CPU time of the plug-in (through our VST3 host) against FluidSynth on the same MIDI files,
# measured one after the other on this machine: the "dense" workload (eight-note chords with
# the pedal, 60 s), the "poly" workload (a pedal-held arpeggio in four layers, 30 s, more
# voices than the 384 of the pool) and the "held" workload (sixteen keys held in four layers,
# 30 s: 64 notes), all with FluidR3_GM. The plug-in runs with the Aura off and with it fully on
# (reverb, space and echo at the top); FluidSynth with 384 voices, its reverb and chorus off
# and, beside the Aura full, on at their defaults. Each figure is user + system seconds of the whole process, the
# least of COMPARE_RUNS runs (default 3; other work on the machine only adds time), and a run
# of an empty file gives the cost of loading the bank, taken off for the "render" column. The
# plug-in plays each sound model of COMPARE_MODELS (default "0 1": the design's model, then the
# whole SoundFont model, the settings' 71st number). A memory run last: the peak resident size of
# one host process holding 1 and 16 instances (as a project of 16 tracks), each with presets of
# the bank in its four drawers, beside FluidSynth's with the bank loaded (least of the runs, in
# MB of 2^20 bytes).
#
# usage: tools/compare-fluidsynth.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
bank=${COMPARE_BANK:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
bundle="$build/bin/WenolaSF2.vst3"
host="$build/tools/vst3host/wenola-vst3host"
rate=48000
block=512
runs=${COMPARE_RUNS:-3}
models=${COMPARE_MODELS:-0 1}

for model in $models; do
  [[ $model == 0 || $model == 1 ]] || { echo "COMPARE_MODELS: 0 (the design's model) or 1 (the whole SoundFont model)" >&2; exit 2; }
done
for needed in "$bundle" "$host" "$bank"; do
  [[ -e $needed ]] || { echo "missing: $needed (build WenolaSF2-vst3 and wenola-vst3host first)" >&2; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "missing: fluidsynth" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" # the plug-in's bank list of these runs is thrown away

"$host" make-midi dense "$work/dense.mid" >/dev/null
"$host" make-midi poly "$work/poly.mid" >/dev/null
"$host" make-midi held "$work/held.mid" >/dev/null
# One track holding only its end: the cost of starting up and loading the bank.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\4\0\377\57\0' >"$work/empty.mid"

drawer_defaults="1 0 1 0 0 0 1 1 0 0.5 0.5 0.5 0.5 0 0 0.4"
drawers="$drawer_defaults $drawer_defaults $drawer_defaults $drawer_defaults"
aura_off="$drawers 0 0 0 0 375 0.85"
aura_full="$drawers 1 1 1 1 375 0.85"
model_name=("design model" "whole model")

# least_of FORMAT COMMAND...: runs the command $runs times under /usr/bin/time -f FORMAT and
# prints the least sum of the fields time wrote.
least_of() {
  local format=$1 measured="$work/measured" least=""
  shift
  for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -f "$format" -o "$measured" "$@" >"$work/last.log" 2>&1 || {
      echo "failed: $*" >&2
      cat "$work/last.log" >&2
      exit 1
    }
    least=$(awk -v least="$least" '{ t = 0; for (i = 1; i <= NF; ++i) t += $i; if (least == "" || t < least) least = t;
      print least }' "$measured")
  done
  echo "$least"
}

# cpu_seconds COMMAND...: the least user + system seconds of $runs runs.
cpu_seconds() {
  local seconds
  seconds=$(least_of '%U %S' "$@") || exit 1
  awk -v s="$seconds" 'BEGIN { printf "%.2f", s }'
}

plugin_run() { # MIDI SETTINGS DRAWER...
  local midi=$1 settings=$2
  shift 2
  local args=()
  for d in "$@"; do args+=(--drawer "$d"); done
  cpu_seconds "$host" render-midi "$bundle" "$midi" "$work/out.wav" --rate "$rate" --block "$block" --tail 0 \
    --settings "$settings" "${args[@]}"
}

fluid_run() { # MIDI [EFFECTS]: EFFECTS 1 leaves the reverb and chorus on at their defaults
  local effects=${2:-0}
  cpu_seconds fluidsynth -ni -q -F "$work/fluid.wav" -r "$rate" -O float -T wav \
    -o synth.reverb.active="$effects" -o synth.chorus.active="$effects" -o synth.polyphony=384 "$bank" "$1"
}

dense_drawers=("0=$bank|0|0")
poly_drawers=("0=$bank|0|0" "1=$bank|0|48" "2=$bank|0|52" "3=$bank|0|89")

echo "CPU seconds (user + system, least of $runs runs) on $(uname -m), $(nproc) cores, $rate Hz, blocks of $block," \
  "bank $(basename "$bank")"
printf '%-34s %10s %10s\n' "run" "total" "render"
declare -A load
load[plugin1]=$(plugin_run "$work/empty.mid" "$aura_off" "${dense_drawers[@]}")
load[plugin4]=$(plugin_run "$work/empty.mid" "$aura_off" "${poly_drawers[@]}")
load[plugin1full]=$(plugin_run "$work/empty.mid" "$aura_full" "${dense_drawers[@]}")
load[plugin4full]=$(plugin_run "$work/empty.mid" "$aura_full" "${poly_drawers[@]}")
load[fluid]=$(fluid_run "$work/empty.mid")
load[fluidfx]=$(fluid_run "$work/empty.mid" 1)

row() { # NAME TOTAL LOAD
  printf '%-34s %10s %10s\n' "$1" "$2" "$(awk -v t="$2" -v l="$3" 'BEGIN { printf "%.2f", t - l }')"
}
ratio() { awk -v a="$1" -v al="$2" -v b="$3" -v bl="$4" 'BEGIN {
  r = (b - bl) > 0 ? (a - al) / (b - bl) : 0; printf "%.2f", r }'; }

for workload in dense poly held; do
  if [[ $workload == dense ]]; then drawers_of=("${dense_drawers[@]}"); l=plugin1; else drawers_of=("${poly_drawers[@]}"); l=plugin4; fi
  fluid=$(fluid_run "$work/$workload.mid")
  fluidfx=$(fluid_run "$work/$workload.mid" 1)
  row "$workload: FluidSynth" "$fluid" "${load[fluid]}"
  row "$workload: FluidSynth, effects" "$fluidfx" "${load[fluidfx]}"
  for model in $models; do
    off=$(plugin_run "$work/$workload.mid" "$aura_off $model" "${drawers_of[@]}")
    full=$(plugin_run "$work/$workload.mid" "$aura_full $model" "${drawers_of[@]}")
    name=${model_name[$model]}
    row "$workload: $name, Aura off" "$off" "${load[$l]}"
    row "$workload: $name, Aura full" "$full" "${load[${l}full]}"
    echo "$workload, $name: render time plug-in / FluidSynth: Aura off $(ratio "$off" "${load[$l]}" "$fluid" "${load[fluid]}")," \
      "Aura full $(ratio "$full" "${load[${l}full]}" "$fluid" "${load[fluid]}");" \
      "Aura full / FluidSynth with its reverb and chorus $(ratio "$full" "${load[${l}full]}" "$fluidfx" "${load[fluidfx]}")"
  done
done
echo "loading only (empty file): plug-in ${load[plugin1]} s (1 drawer), ${load[plugin4]} s (4 drawers)," \
  "${load[plugin1full]} / ${load[plugin4full]} s with the Aura full; FluidSynth ${load[fluid]} s"

# peak_megabytes COMMAND...: the least peak resident size of $runs runs, in MB.
peak_megabytes() {
  local kilobytes
  kilobytes=$(least_of '%M' "$@") || exit 1
  awk -v kb="$kilobytes" 'BEGIN { printf "%.0f", kb / 1024 }'
}
instances_peak() { # INSTANCES
  local args=()
  for d in "${poly_drawers[@]}"; do args+=(--drawer "$d"); done
  peak_megabytes "$host" render-midi "$bundle" "$work/empty.mid" "$work/out.wav" --rate "$rate" --block "$block" \
    --tail 0 --settings "$aura_off" --instances "$1" "${args[@]}"
}
one=$(instances_peak 1)
sixteen=$(instances_peak 16)
fluid_peak=$(peak_megabytes fluidsynth -ni -q -F "$work/fluid.wav" -r "$rate" -O float -T wav "$bank" "$work/empty.mid")
echo "memory (peak resident MB, four drawers of $(basename "$bank") per instance, bank file" \
  "$(awk -v b="$(stat -c %s "$bank")" 'BEGIN { printf "%.0f", b / 1048576 }') MB): plug-in 1 instance $one," \
  "16 instances $sixteen ($(awk -v a="$one" -v b="$sixteen" 'BEGIN { printf "%.0f", (b - a) / 15 }') MB per further" \
  "instance); FluidSynth $fluid_peak"
