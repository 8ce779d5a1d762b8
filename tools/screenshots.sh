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
source tools/sim-session.sh
start_framebuffer

shoot() {  # language display name, picture name, [tab], [trend mode or history file]
  local config="$session/config-$2"
  mkdir -p "$config/Orlenby"
  printf '[General]\nLanguage=%s\n' "$1" > "$config/Orlenby/Quillon.conf"
  XDG_CONFIG_HOME="$config" QUILLON_SCREENSHOT="$out/$2.png" QUILLON_SCREENSHOT_TAB="${3:-}" \
    QUILLON_SCREENSHOT_TREND="${4:-}" QUILLON_EXIT_AFTER_SCREENSHOT=1 timeout 90 "$build/bin/quillon"
}

shoot_log() {  # language display name, picture name: the communication log after a Get and a failure
  local config="$session/config-$2"
  mkdir -p "$config/Orlenby"
  printf '[General]\nLanguage=%s\n' "$1" > "$config/Orlenby/Quillon.conf"
  XDG_CONFIG_HOME="$config" QUILLON_SCREENSHOT_COMMLOG="$out/$2.png" timeout 90 "$build/bin/quillon"
}

if [ "${QUILLON_SHOTS:-}" = commlog ]; then  # the communication log window alone
  shoot_log "English" comm-log-english
  shoot_log "Simple Chinese" comm-log-chinese
  exit 0
fi

shoot "English" main-window-english
shoot "Simple Chinese" main-window-chinese
# The trend page recording live (the recording is kept), then that file read back.
QUILLON_SCREENSHOT_SAVE="$session/trend.tdd" shoot "English" trend-live 4 all
shoot "English" trend-file 4 "$session/trend.tdd"
