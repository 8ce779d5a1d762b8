#!/usr/bin/env bash
# Screenshots of the main window in English and in Simple Chinese against the
# simulated transmitter, under a virtual framebuffer, for looking at the layout.
# Usage: tools/screenshots.sh [build-dir] [output-dir] [all|safeguards|present]
# "safeguards" takes only the close question, the fixed loop current and the search
# status, in both languages.
# QUILLON_SHOTS=unasked takes only a page not yet read and the sensor write question.
#        tools/screenshots.sh --config [build-dir] [output-dir]
#   the device configuration dialogs (compare table, write-back question, result) in
#   both languages, taken by the window tests on the offscreen platform.
#        tools/screenshots.sh --hartip [build-dir] [output-dir]
#   the HART-IP dialog and the window after a Get through the simulator's gateway on
#   loopback, in both languages, taken the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
# --config and --hartip: scenes the window tests take on the offscreen platform.
case "${1:-}" in
  --config | --hartip)
    scene="${1#--}"
    build="${2:-build}"
    out="${3:-$PWD/screenshots}"
    mkdir -p "$out"
    cmake --build "$build" -j2 --target "${scene}_window_tests"
    QT_QPA_PLATFORM=offscreen QUILLON_SCREENSHOT_DIR="$out" \
      "$build/bin/${scene}_window_tests" --gtest_filter='BothLanguages/*'
    ls "$out"/"$scene"-*.png
    exit 0
    ;;
esac
build="${1:-build}"
out="${2:-$PWD/screenshots}"
which="${3:-all}"
mkdir -p "$out"
cmake --build "$build" -j"$(nproc)" --target quillon quillon-sim
source tools/sim-session.sh
start_framebuffer

shoot() {  # language display name, picture name, [tab], [trend mode or history file], [scene]
  local config="$session/config-$2"
  mkdir -p "$config/Orlenby"
  printf '[General]\nLanguage=%s\n' "$1" > "$config/Orlenby/Quillon.conf"
  XDG_CONFIG_HOME="$config" QUILLON_SCREENSHOT="$out/$2.png" QUILLON_SCREENSHOT_TAB="${3:-}" \
    QUILLON_SCREENSHOT_TREND="${4:-}" QUILLON_SCREENSHOT_SCENE="${5:-}" \
    QUILLON_EXIT_AFTER_SCREENSHOT=1 timeout 90 "$build/bin/quillon"
}

shoot_log() {  # language display name, picture name: the communication log after a Get and a failure
  local config="$session/config-$2"
  mkdir -p "$config/Orlenby"
  printf '[General]\nLanguage=%s\n' "$1" > "$config/Orlenby/Quillon.conf"
  XDG_CONFIG_HOME="$config" QUILLON_SCREENSHOT_COMMLOG="$out/$2.png" timeout 90 "$build/bin/quillon"
}

if [ "${QUILLON_SHOTS:-}" = unasked ]; then  # a page not read, the sensor write question
  for language in "English" "Simple Chinese"; do
    name=$(echo "$language" | tr 'A-Z ' 'a-z-')
    shoot "$language" "unread-page-$name" "" "" unread
    shoot "$language" "sensor-write-question-$name" "" "" sensorwrite
  done
  exit 0
fi
if [ "${QUILLON_SHOTS:-}" = commlog ]; then  # the communication log window alone
  shoot_log "English" comm-log-english
  shoot_log "Simple Chinese" comm-log-chinese
  exit 0
fi
# The window's safeguards, in both languages: the question when closing over an unsaved
# recording, a fixed loop current in the status bar, and the search under way.
for language in "English" "Simple Chinese"; do
  name=$(echo "$language" | tr 'A-Z ' 'a-z-')
  shoot "$language" "close-question-$name" "" "" close
  shoot "$language" "fixed-current-$name" "" "" fixed
  shoot "$language" "search-status-$name" "" "" search
done
[ "$which" = safeguards ] && exit 0
# What the window says about the present, in both languages: values the last exchange
# did not confirm, a long status cut with its tip, the trend tools in the menu. The long
# status comes from a second simulator that answers every command with a warning.
if [ "$which" = present ]; then
  mkdir -p "$session/warn"
  "$build/tools/sim/quillon-sim" --link="$session/warn/COM1" --response-code=8 > /dev/null &
  session_pids+=($!)
  for _ in $(seq 50); do [ -e "$session/warn/COM1" ] && break; sleep 0.1; done
  for language in "English" "Simple Chinese"; do
    name=$(echo "$language" | tr 'A-Z ' 'a-z-')
    shoot "$language" "stale-reading-$name" "" "" stale
    QUILLON_PORT_DIR="$session/warn" shoot "$language" "elided-status-$name" "" "" elided
    shoot "$language" "trend-menu-$name" "" "" trendmenu
  done
  exit 0
fi

shoot "English" main-window-english
shoot "Simple Chinese" main-window-chinese
# The trend page recording live (the recording is kept), then that file read back.
QUILLON_SCREENSHOT_SAVE="$session/trend.tdd" shoot "English" trend-live 4 all
shoot "English" trend-file 4 "$session/trend.tdd"
