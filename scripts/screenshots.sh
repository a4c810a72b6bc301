#!/usr/bin/env bash
# Pictures of the editor for people to look at: the main page and the information page, taken by
# our VST3 host in a virtual X display with one of Debian's General MIDI banks on the bank list,
# and the main page playing Debian's compressed MuseScore bank when it is installed.
# usage: scripts/screenshots.sh BUILD_DIR OUT_DIR [BANK.sf2 [COMPRESSED.sf3]]
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
bank=${3:-/usr/share/sounds/sf2/TimGM6mb.sf2}
compressed=${4:-/usr/share/sounds/sf3/MuseScore_General_Lite.sf3}
host="$build/tools/vst3host/wenola-vst3host"
bundle="$build/bin/WenolaSF2.vst3"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A data folder of its own, so the user's bank list is neither read nor changed.
mkdir -p "$work/Wenola SF2" "$out"
if [[ -f $bank ]]; then
  printf '%s\n' "$bank" >"$work/Wenola SF2/banki.txt"
fi
# The main page as a musician sees it at work: the bank's presets listed, four drawers filled
# by dragging, the second drawer on the left half and an octave up, the modulation wheel a little
# up, a key held and bent up with the pitch wheel.
cat >"$work/script.txt" <<SCRIPT
ticks 5
drag 650u 221u 190u 650u 6
drag 650u 297u 425u 650u 6
drag 650u 392u 660u 650u 6
drag 650u 354u 895u 650u 6
click 395u 700u   # drawer 2: left half
click 320u 582u   # drawer 2: an octave up
click 190u 600u   # drawer 1 selected
drag 66u 853u 66u 838u 4
key c down
move 36u 827u
press
move 36u 814u     # the pitch wheel held a quarter up
audio 9600
ticks 10
shot $work/editor-main.png
release
key c up
click 1138u 28u   # INFO
ticks 30
shot $work/editor-info.png
SCRIPT
# The key repeat starts after a minute: a slow frame between two steps never types a held key again.
XDG_DATA_HOME="$work" xvfb-run -a -s "-screen 0 1600x1200x24 -ardelay 60000" "$host" editor-play "$bundle" "$work/script.txt" >/dev/null
pages="main info"
# The compressed bank listed first, so its presets are the ones shown: its piano in drawer 1,
# a chord held.
if [[ -f $compressed ]]; then
  printf '%s\n' "$compressed" "$bank" >"$work/Wenola SF2/banki.txt"
  cat >"$work/script-sf3.txt" <<SCRIPT
ticks 5
drag 650u 221u 190u 650u 6
key c down
key e down
key g down
audio 9600
ticks 10
shot $work/editor-sf3.png
key c up
key e up
key g up
SCRIPT
  XDG_DATA_HOME="$work" xvfb-run -a -s "-screen 0 1600x1200x24 -ardelay 60000" "$host" editor-play "$bundle" "$work/script-sf3.txt" >/dev/null
  pages="$pages sf3"
fi
# The host writes plain (uncompressed) PNG; the pictures kept in the repository are compressed.
for page in $pages; do
  convert "$work/editor-$page.png" -strip -define png:compression-level=9 "$out/editor-$page.png"
  echo "$out/editor-$page.png"
done
