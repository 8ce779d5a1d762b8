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

ports=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$ports"
}
trap cleanup EXIT

# Only the simulator's port exists for the program: nothing else on this machine is
# opened, not even by the start-up probe.
"$build/tools/sim/quillon-sim" --link="$ports/COM1" > "$ports/sim.out" &
pids+=($!)
for _ in $(seq 50); do [ -e "$ports/COM1" ] && break; sleep 0.1; done
echo "simulated transmitter on $(head -n 1 "$ports/sim.out"), as COM1"
export QUILLON_PORT_DIR="$ports"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/quillon"
else
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
  pids+=($!)
  sleep 1
  shot="$PWD/quillon-main-window.png"
  echo "no display: running under a virtual framebuffer ($display)"
  DISPLAY="$display" QUILLON_SCREENSHOT="$shot" QUILLON_EXIT_AFTER_SCREENSHOT=1 \
    timeout 60 "$build/bin/quillon"
fi
