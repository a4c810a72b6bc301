#!/usr/bin/env bash
# What an open editor costs its host, end to end: our VST3 host opens the bundle's editor in a
# private Xvfb display with Mesa's software OpenGL and keeps it open for a number of seconds in
# each of four states (left alone, the Aura off, the information page with its turning fan, a
# knob dragged). For each it prints the host process's CPU time (all its threads, Mesa's
# rasteriser threads included) over the wall-clock time, as a share of one core, after taking
# away what opening and closing the editor alone costs. While dragging, the knob moves at every
# pointer step, so steps a second bound the frames a second (the script's own two ticks a step
# cap them at 31). The editor_paint_bench benchmark measures the same states tick by tick.
# The machine should be otherwise idle: other work slows the frames and the figures with them.
# usage: scripts/editor-cost.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-10}
host="$build/tools/vst3host/wenola-vst3host"
bundle="$build/bin/WenolaSF2.vst3"

work=$(mktemp -d)
server=""
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own; the key repeat waits a minute, so a slow frame never repeats a held key.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -ardelay 60000 3>"$work/display" >/dev/null 2>&1 &
server=$!
read -r -t 10 number <"$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 XDG_DATA_HOME="$work"
mkdir -p "$work/Wenola SF2"

# The host ticks every 16 ms at most (62.5 a second, as VST3 hosts drive the editor).
ticks=$((seconds * 1000 / 16))

# run NAME SCRIPT: prints "NAME cpu-seconds wall-seconds"
run() {
  printf '%s\n' "$2" >"$work/$1.txt"
  /usr/bin/time -f "%U %S %e" -o "$work/$1.time" "$host" editor-play "$bundle" "$work/$1.txt" >/dev/null
  read -r user system wall <"$work/$1.time"
  echo "$1 $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $wall"
}

# drag STEPS: the reverb knob held and moved up and down a unit a step (the host ticks twice
# after every step of input).
drag() {
  local script="move 1052u 188u"$'\n'"press" i
  for ((i = 0; i < $1; ++i)); do
    script+=$'\n'"move 1052u $((188 + (i % 100 < 50 ? i % 50 : 50 - i % 50)))u"
  done
  printf '%s\nrelease\n' "$script"
}

# Each state is run twice, kept open for a second and then for a second more than that, so the
# difference is the cost of staying open alone (not of loading, opening and the first frames).
settle=$((1000 / 16))
{
  for extra in 0 "$ticks"; do
    run "untouched-$extra" "ticks $settle
move 40u 300u
ticks $((settle + extra))"
    run "aura-off-$extra" "ticks $settle
click 930u 190u
move 40u 300u
ticks $((settle + extra))"
    run "info-$extra" "ticks $settle
click 1138u 28u
move 40u 300u
ticks $((settle + extra))"
    steps=$((extra > 0 ? extra : 1))
    run "dragging-$extra" "ticks $settle
$(drag "$steps")"
  done
} >"$work/runs.txt"

for name in untouched aura-off info dragging; do
  read -r _ cpu0 wall0 < <(grep "^$name-0 " "$work/runs.txt")
  read -r _ cpu1 wall1 < <(grep "^$name-$ticks " "$work/runs.txt")
  awk -v n="$name" -v c0="$cpu0" -v w0="$wall0" -v c1="$cpu1" -v w1="$wall1" -v t="$ticks" 'BEGIN {
    cpu = c1 - c0; wall = w1 - w0;
    unit = n == "dragging" ? "pointer step" : "tick";
    printf "%-10s %5.1f %% of a core over %.1f s, %.1f %ss a second, %.2f ms of CPU a %s\n",
      n, 100 * cpu / wall, wall, t / wall, unit, 1000 * cpu / t, unit }'
done
