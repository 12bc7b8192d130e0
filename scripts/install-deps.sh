#!/usr/bin/env bash
# Installs the Debian packages QUILLBROOKE needs to build, test and retrain.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # libraries
  juce-modules-source juce-tools libeigen3-dev nlohmann-json3-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # what JUCE's GUI and audio modules link against on Linux
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxrender-dev
  libgl-dev libcurl4-openssl-dev
  # GUI tests and screenshots
  xvfb x11-apps xauth imagemagick xdotool
  # profile training, fixtures, assets and reports
  python3 python3-torch python3-numpy python3-scipy python3-pil python3-matplotlib
  # fonts embedded in the editor
  fonts-dejavu-core fonts-dejavu-extra fonts-roboto-unhinted fonts-play fonts-lato
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "All dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
