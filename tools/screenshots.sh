#!/usr/bin/env bash
# Screenshots of the main window in English and in Simple Chinese against the
# simulated transmitter, under a virtual framebuffer, for looking at the layout.
# Usage: tools/screenshots.sh [build-dir] [output-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="${2:-$PWD/screenshots}"
mkdir -p "$out"
cmake --build "$build" -j"$(nproc)" --target quillon quillon-sim

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/sim/quillon-sim" --link="$work/ports/COM1" > "$work/sim.out" &
pids+=($!)
mkdir -p "$work/ports"
for _ in $(seq 50); do [ -e "$work/ports/COM1" ] && break; sleep 0.1; done
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
sleep 1

shoot() {  # language file display name, picture name, [tab]
  local config="$work/config-$2"
  mkdir -p "$config/Orlenby"
  printf '[General]\nLanguage=%s\n' "$1" > "$config/Orlenby/Quillon.conf"
  DISPLAY="$display" XDG_CONFIG_HOME="$config" QUILLON_PORT_DIR="$work/ports" \
    QUILLON_SCREENSHOT="$out/$2.png" QUILLON_SCREENSHOT_TAB="${3:-}" \
    QUILLON_EXIT_AFTER_SCREENSHOT=1 timeout 60 "$build/bin/quillon"
}

shoot "English" main-window-english
shoot "Simple Chinese" main-window-chinese
