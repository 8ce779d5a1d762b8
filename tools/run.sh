#!/usr/bin/env bash
# Installs what is missing, builds, and runs Quillon against the built-in simulated
# transmitter: quillon-sim makes a pseudo-terminal that answers like the transmitter
# behind a HART modem, and the program finds it as COM1.
# Without a display (a server, CI) it runs the same under a virtual framebuffer,
# reads the live values once (Get), saves a screenshot of the main window and prints
# where.
# Usage: tools/run.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build="${1:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target quillon quillon-sim
source tools/sim-session.sh
echo "simulated transmitter on $(head -n 1 "$session/sim.out"), as COM1"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/quillon"
else
  start_framebuffer
  echo "no display: running under a virtual framebuffer ($DISPLAY)"
  QUILLON_SCREENSHOT="$PWD/quillon-main-window.png" QUILLON_EXIT_AFTER_SCREENSHOT=1 \
    timeout 60 "$build/bin/quillon"
fi
