#!/usr/bin/env bash
# The plug-in against FluidSynth, note by note: every preset of each bank (melodic presets and
# drum kits) plays keys 36, 60 and 84 at velocities 40 and 100, one note after another in one
# render per preset, through the plug-in (our VST3 host; drawer colour and Aura off, output
# volume 1, its latency taken off) and through FluidSynth (reverb and chorus off, gain 1). Both
# play a copy of the bank whose sample data is 24 dB quieter, so the drawer's look-ahead
# dynamics, which cannot be switched off, stay below their threshold. The constant level offset
# between the two players is measured first on a generated sine bank and taken out. For every
# 50 ms frame within 40 dB of a note's peak the tool compares the level (goal: within 1.5 dB),
# the pitch (5 cents) and the spectral centroid (within 20 %); it prints a table per bank, a
# summary line and the presets that miss with their worst figures.
#
# usage: tools/fidelity-fluidsynth.sh [options] [BANK.sf2 ...]
#   --build DIR       the build folder (default: build)
#   --presets LIST    only these presets, "BANK:PROGRAM" separated by spaces (default: all)
#   --settings TEXT   the plug-in's whole settings text (default: `wenola-fidelity settings`)
#   --model 0|1       the sound model: 0 the design's, 1 the whole SoundFont model
#                     (default: what a new instance plays)
#   --keep DIR        keep the renders, records and per-frame contours in DIR
#   --jobs N          renders at a time (default 2)
#   --fail-on-miss    exit 3 when any note pair misses (a test's use)
# Banks default to TimGM6mb and FluidR3_GM of /usr/share/sounds/sf2. Exit status 77 when
# FluidSynth or a bank is missing (a test then counts as skipped), 1 when a render fails.
set -euo pipefail

build=build
presets=""
settings=""
model=""
keep=""
jobs=2
fail_on_miss=0
banks=()
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --settings) settings=$2; shift 2 ;;
    --model) model=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --fail-on-miss) fail_on_miss=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) banks+=("$1"); shift ;;
  esac
done
((${#banks[@]})) || banks=(/usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2)

skip=77
bundle="$build/bin/WenolaSF2.vst3"
host="$build/tools/vst3host/wenola-vst3host"
tool="$build/tools/fidelity/wenola-fidelity"
lister="$build/tools/wenola-sf2/wenola-sf2"
rate=48000
for needed in "$bundle" "$host" "$tool" "$lister"; do
  [[ -e $needed ]] || { echo "missing: $needed (build WenolaSF2-vst3 wenola-vst3host wenola-fidelity wenola-sf2)" >&2; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "skipped: fluidsynth is not installed" >&2; exit $skip; }
for bank in "${banks[@]}"; do
  [[ -r $bank ]] || { echo "skipped: no bank $bank" >&2; exit $skip; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${keep:-$work/out}
mkdir -p "$out"
export XDG_DATA_HOME="$work/data" # the plug-in's bank list of these runs is thrown away
[[ -n $settings ]] || settings=$("$tool" settings --model "$model")
latency=$("$host" info "$bundle" --rate $rate | awk '/^latency:/ { print $2 }')
[[ $latency =~ ^[0-9]+$ ]] || { echo "the plug-in's latency could not be read" >&2; exit 1; }

plugin_render() { # BANK PROGRAM SF2 MIDI OUT
  "$host" render-midi "$bundle" "$4" "$5" --rate $rate --tail 0 --settings "$settings" \
    --drawer "0=$3|$1|$2" >"$5.log" 2>&1 || { cat "$5.log" >&2; return 1; }
}
fluid_render() { # SF2 MIDI OUT
  fluidsynth -ni -q -g 1 -F "$3" -r $rate -O float -T wav -o synth.reverb.active=0 -o synth.chorus.active=0 \
    "$1" "$2" >"$3.log" 2>&1 || { cat "$3.log" >&2; return 1; }
}

# The players' difference on a plain sine: the reference's onset lag and the level offset.
"$tool" sine-bank "$work/sine-full.sf2"
"$tool" quiet-bank "$work/sine-full.sf2" "$work/sine.sf2"
"$tool" notes-midi "$work/sine.mid" --bank 0 --program 0 --keys 67 --velocities 127
plugin_render 0 0 "$work/sine.sf2" "$work/sine.mid" "$work/sine-plugin.wav"
fluid_render "$work/sine.sf2" "$work/sine.mid" "$work/sine-fluid.wav"
read -r lag offset < <("$tool" calibrate "$work/sine-plugin.wav" "$work/sine-fluid.wav" --latency "$latency")
echo "plug-in latency $latency frames; FluidSynth starts notes $lag frames later; level offset plug-in - FluidSynth" \
  "on the sine bank: $offset dB (taken out)"

compare_preset() { # SF2 BANK PROGRAM NAME DIR
  local sf2=$1 bank=$2 program=$3 name=$4 dir=$5 id
  id=$(printf '%03d-%03d' "$bank" "$program")
  "$tool" notes-midi "$dir/$id.mid" --bank "$bank" --program "$program"
  plugin_render "$bank" "$program" "$sf2" "$dir/$id.mid" "$dir/$id-plugin.wav"
  fluid_render "$sf2" "$dir/$id.mid" "$dir/$id-fluid.wav"
  "$tool" compare "$dir/$id-plugin.wav" "$dir/$id-fluid.wav" --bank "$bank" --program "$program" --name "$name" \
    --latency "$latency" --lag "$lag" --offset-db "$offset" --contours "$dir/$id.contours" >"$dir/$id.records"
  [[ -n $keep ]] || rm -f "$dir/$id"-*.wav
}

status=0
for bank_file in "${banks[@]}"; do
  title=$(basename "$bank_file" .sf2)
  dir="$out/$title"
  mkdir -p "$dir"
  "$tool" quiet-bank "$bank_file" "$work/$title.sf2"
  started=$SECONDS
  failed=0
  while IFS=$'\t' read -r bank program zones name; do
    [[ $bank =~ ^[0-9]+$ ]] || continue # the bank's name line
    if [[ -n $presets && " $presets " != *" $bank:$program "* ]]; then continue; fi
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || failed=1; done
    compare_preset "$work/$title.sf2" "$bank" "$program" "$name" "$dir" &
  done < <("$lister" list "$bank_file")
  while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=1; done
  ((failed == 0)) || { echo "a render or comparison of $title failed" >&2; exit 1; }
  cat "$dir"/*.records >"$dir/records.tsv"
  echo
  "$tool" report "$dir/records.tsv" --title "$title" --bank-file "$bank_file" || { s=$?; ((s == 3)) || exit $s; status=3; }
  echo "($title compared in $((SECONDS - started)) s)"
done
((fail_on_miss)) && exit $status
exit 0
