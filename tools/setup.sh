#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need on a fresh machine.
# Idempotent: packages already present are skipped, and apt-get update runs only when something is missing.
#   tools/setup.sh            build + tests
#   tools/setup.sh --training also the training pipeline's packages (PyTorch, data sources, peers)
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ ccache pkg-config clang-format
  # fuzzing (libFuzzer comes with clang's runtime library)
  clang libclang-rt-14-dev
  # JUCE (Debian's modules and the system libraries it builds against)
  juce-modules-source libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev libpng-dev libjpeg-dev libcurl4-openssl-dev
  # DSP and tests
  libkissfft-dev libgtest-dev libgmock-dev libbenchmark-dev
  # hosts and validators used by the host-level tests
  lv2-dev sordi jalv jackd2 xvfb xauth
  # screenshots of the Standalone window (tools/screenshot/standalone-xvfb.sh)
  imagemagick x11-apps
  # audio utilities for the bundled clips and checks
  sox
)

training_packages=(
  python3-torch python3-numpy python3-scipy libopenblas0
  festival festvox-kallpc16k festvox-us-slt-hts flite espeak-ng fortunes fortunes-min
  tuxpaint-stamps-default klettres-data hedgewars-data megaglest-data openarena-data wesnoth-1.16-data
  alsa-utils ktuberling-data openttd-opensfx
  asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722 asterisk-core-sounds-fr-g722 asterisk-core-sounds-it-g722
  asterisk-core-sounds-ru-g722 festvox-kdlpc16k festvox-ca-ona-hts festvox-czech-krb festvox-czech-ph
  festvox-italp16k festvox-itapc16k festvox-suopuhe-lj festvox-suopuhe-mv
  festvox-czech-dita festvox-czech-machac
  # more recorded sound effects for the noise pool (training only)
  widelands-data lincity-ng-data scorched3d-data supertux-data torcs-data extremetuxracer-data
  frozen-bubble-data teeworlds-data trigger-rally-data warzone2100-data
  libspeexdsp-dev libwebrtc-audio-processing-dev ffmpeg
)

wanted=("${packages[@]}")
if [[ "${1:-}" == "--training" ]]; then
  wanted+=("${training_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup.sh: missing packages (${missing[*]}); run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
