#!/bin/bash
# demo.sh [command file]: installs what is missing, builds, and plays a
# command file from examples/ (default: examples/sine.orv, a 1 kHz sine for
# a few seconds) through the real engine and its launcher, showing each
# command and reply. Without a sound device it plays into an ALSA null device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
file="$(pwd)/${1:-examples/sine.orv}"
seconds="${ORV_DEMO_SECONDS:-3}"
log="$(pwd)/build/demo-engine.log"
cd build/bin

has_sound_device() {
  compgen -G '/dev/snd/pcmC*p' >/dev/null && return 0
  local run="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}"
  [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ]
}

scratch=""
trap '[ -n "$scratch" ] && rm -rf "$scratch"' EXIT
if ! has_sound_device; then
  scratch="$(mktemp -d)"
  echo 'pcm.!default { type null }' > "$scratch/.asoundrc"
  echo "No sound device found on this machine: playing into an ALSA null device instead (nothing will be heard)."
  export HOME="$scratch"
fi

# audioOut starts on the first device with outputs; the demo asks for the
# device named "default" (the user's chosen output) when the list has one.
port=""
n=1
while IFS= read -r name; do
  if [ "$name" = "default" ]; then port=$n; break; fi
  n=$((n + 1))
done < <({ echo "_newobj=audioOut"; for i in $(seq 1 64); do echo "0,conv=getname $i"; done; echo "(exit)"; } |
  ./OrvMacStarter 2>>"$log" | tail -n +2)

commands=()
objects=0
while IFS= read -r line || [ -n "$line" ]; do
  commands+=("$line")
  if [ "$line" = "_newobj=audioOut" ] && [ -n "$port" ]; then commands+=("$objects,conv=setport $port"); fi
  case "$line" in _newobj=*) objects=$((objects + 1)) ;; esac
done < "$file"

# Each command goes out as soon as the previous one is written; after
# "_open" the patch sounds for a few seconds before the next command.
feed() {
  for c in "${commands[@]}"; do
    printf '%s\n' "$c"
    if [ "$c" = "_open" ]; then sleep "$seconds"; fi
  done
}

i=0
feed | ./OrvMacStarter 2>>"$log" | while IFS= read -r reply; do
  printf '> %s\n' "${commands[$i]}"
  printf '< %s\n' "${reply//$'\f'/$'\n  '}"
  if [ "${commands[$i]}" = "_open" ]; then echo "  ... sounding for $seconds seconds"; fi
  i=$((i + 1))
done
echo "> (exit)"

