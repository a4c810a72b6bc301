#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need, when any is missing.
# Runs as root or through sudo; safe to run again (does nothing when all are present).
set -euo pipefail

packages=(
  # build
  cmake make g++ patch pkg-config dpf-source
  # the decoder of compressed (SF3) banks; its encoder makes the tests' compressed banks
  libvorbis-dev
  # the framework's window layer (X11 and OpenGL)
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libgl-dev libdbus-1-dev
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libbenchmark-dev clang
  # the convolver benchmark's comparison (the plug-in never links it)
  libzita-convolver-dev
  # fonts, banks and tools for the demo and the bank tests
  fonts-dejavu-core timgm6mb-soundfont fluid-soundfont-gm musescore-general-soundfont-small fluidsynth time
  # screenshots of the editor under a virtual display
  xvfb xauth imagemagick
  # real pointer and key input for the editor tests (XTest)
  libxtst-dev
  # the editor test's stand-in desktop portal on a private session bus
  dbus-daemon python3-dbus python3-gi
  # the Windows bundle: cross-compiler, its tools, and wine to run the Windows host in the tests
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64
  # the LV2 bundle's tests: lilv loads and renders it, lv2info reads its TTL (lv2-dev: the LV2
  # specifications lilv checks the bundle against)
  liblilv-dev lilv-utils lv2-dev
  # the standalone app: SDL2 audio and the ALSA sequencer; alsa-utils (aconnect, aplaymidi) for its tests
  libsdl2-dev libasound2-dev alsa-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
