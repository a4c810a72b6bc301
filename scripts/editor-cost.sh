#!/usr/bin/env bash
# What an open editor costs its host, end to end: our VST3 host opens the bundle's editor in a
# private Xvfb display with Mesa's software OpenGL and keeps it open in each of five states (left
# alone, the Aura off, the information page with its turning fan, the page turned to and fro, a
# knob dragged). For each it prints the host process's CPU time (all its threads, Mesa's
# rasteriser threads included) over the wall-clock time, as a share of one core, measured over
# the state alone: the host prints a line as the state begins and as it ends (a one-frame audio
# step, as a marker), and the script reads the process's CPU time from the kernel's scheduler
# (nanoseconds, every thread) at those two lines, so loading and opening the editor never count.
# The host renders no audio while it ticks: what stays is the editor's idle ticks, the
# framework's timer and X11 polling around them, and the host's own wait for its next tick.
# While dragging, the knob moves at every pointer step, so steps a second bound the frames a
# second (the host's two ticks a step cap them at 31). The editor_paint_bench benchmark measures
# the same states tick by tick. The machine should be otherwise idle: other work slows the frames
# and makes each wake-up cost more.
# usage: scripts/editor-cost.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-10}
host="$build/tools/vst3host/wenola-vst3host"
bundle="$build/bin/WenolaSF2.vst3"
[[ -r /proc/self/schedstat ]] || { echo "the kernel keeps no scheduler statistics (/proc/PID/schedstat)" >&2; exit 1; }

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
settle=$((1000 / 16))
marker="audio 1"

# cpu PID: nanoseconds of CPU time the process's threads have run.
cpu() {
  local total=0 ns file
  for file in /proc/"$1"/task/*/schedstat; do
    read -r ns _ 2>/dev/null <"$file" || continue
    total=$((total + ns))
  done
  echo "$total"
}

# measure NAME SETUP BODY COUNT UNIT: runs SETUP, then BODY between two markers, and prints the
# share of a core, the wall-clock time and COUNT UNITs a second and the CPU time a UNIT.
measure() {
  local name=$1 count=$4 unit=$5 line pid
  # Ticks go on after the second marker, so the editor is still open while its time is read.
  printf '%s\n%s\n%s\n%s\nticks 30\n' "$2" "$marker" "$3" "$marker" >"$work/$name.txt"
  rm -f "$work/out"
  mkfifo "$work/out"
  stdbuf -oL "$host" editor-play "$bundle" "$work/$name.txt" >"$work/out" &
  pid=$!
  local marks=()
  while read -r line; do
    [[ $line == audio* ]] && marks+=("$EPOCHREALTIME $(cpu "$pid")")
  done <"$work/out"
  wait "$pid" || { echo "$name: the host failed" >&2; return 1; }
  ((${#marks[@]} == 2)) || { echo "$name: the host printed ${#marks[@]} markers" >&2; return 1; }
  read -r wall0 cpu0 <<<"${marks[0]}"
  read -r wall1 cpu1 <<<"${marks[1]}"
  awk -v n="$name" -v c="$((cpu1 - cpu0))" -v w0="$wall0" -v w1="$wall1" -v k="$count" -v u="$unit" 'BEGIN {
    cpu = c / 1e9; wall = w1 - w0;
    printf "%-10s %5.2f %% of a core over %.1f s, %.1f %ss a second, %.3f ms of CPU a %s\n",
      n, 100 * cpu / wall, wall, k / wall, u, 1000 * cpu / k, u }'
}

# drag STEPS: the reverb knob (at 0) moved up and back down a unit a step (the host ticks twice
# after every step of input).
drag() {
  local script="" i
  for ((i = 0; i < $1; ++i)); do
    script+="move 1052u $((188 - (i % 100 < 50 ? i % 50 : 100 - i % 100)))u"$'\n'
  done
  printf '%s' "$script"
}

# turns COUNT: INFO clicked again and again, 32 ticks apart (the turn takes a third of a second,
# 21 ticks at the host's rate, so each page stands still for a moment before it turns back).
turns=$((seconds * 1000 / 16 / 32))
turn() {
  local script="" i
  for ((i = 0; i < $1; ++i)); do
    script+="click 1138u 28u"$'\n'"ticks 30"$'\n'
  done
  printf '%s' "$script"
}

measure untouched "ticks $settle
move 40u 300u
ticks 10" "ticks $ticks" "$ticks" tick
measure aura-off "ticks $settle
click 930u 190u
move 40u 300u
ticks 10" "ticks $ticks" "$ticks" tick
measure info "ticks $settle
click 1138u 28u
move 40u 300u
ticks $settle" "ticks $ticks" "$ticks" tick
measure turning "ticks $settle
move 40u 300u
ticks 10" "$(turn "$turns")" "$turns" turn
measure dragging "ticks $settle
move 1052u 188u
press" "$(drag "$ticks")
release" "$ticks" "pointer step"
