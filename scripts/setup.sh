#!/bin/bash
# Installs every Debian package the project needs that is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  portaudio19-dev libasound2-dev libasound2-plugins alsa-utils jackd2 libjack-jackd2-dev
  libsndfile1-dev sndfile-programs libmpg123-dev mpg123 lame id3v2
  libvorbis-dev libogg-dev vorbis-tools
  default-jdk-headless
  libx11-dev xvfb
  iem-plugin-suite-vst lsp-plugins-vst zam-plugins
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
