# Sourced by run.sh and screenshots.sh: starts the simulated transmitter as COM1 of a
# private port directory, and on request a virtual framebuffer; both end with the
# calling script. Expects $build.
session=$(mktemp -d)
session_pids=()
session_cleanup() {
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap session_cleanup EXIT

# Only the simulator's port exists for the program: nothing else on this machine is
# opened, not even by the start-up probe.
mkdir -p "$session/ports"
"$build/tools/sim/quillon-sim" --link="$session/ports/COM1" > "$session/sim.out" &
session_pids+=($!)
for _ in $(seq 50); do [ -e "$session/ports/COM1" ] && break; sleep 0.1; done
export QUILLON_PORT_DIR="$session/ports"

start_framebuffer() {  # sets DISPLAY to a fresh virtual framebuffer
  local display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
  session_pids+=($!)
  sleep 1
  export DISPLAY="$display"
}
