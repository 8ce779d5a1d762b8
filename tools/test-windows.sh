#!/usr/bin/env bash
# Runs the Windows build under Wine on this Linux machine (after tools/build-windows.sh):
#   1. the cross-built tests that need no window (the HART library);
#   2. the serial line on a COM port against quillon-sim: the Linux simulator's
#      pseudo-terminal is Wine's COM1 (HKLM\Software\Wine\Ports and
#      ~/.wine/dosdevices/com1), and wincom_tests.exe talks to it;
#   3. with the full build (build-windows/quillon-windows): quillon-cli.exe against the
#      same simulator (search, get, info, a write read back, a recording), its `get`
#      compared with the Linux quillon-cli's, the trend file compared byte for byte
#      with what the Linux build reads back; and the window on a virtual framebuffer,
#      in both languages, with screenshots.
# Parts whose programs have not been built are reported as not run, and the script
# fails. Not part of tools/test.sh: building Qt for Windows takes hours.
# Usage: tools/test-windows.sh [screenshot-dir]
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
shots=${1:-/work/notes/shots/windows}
linux=$repo/build
win=$repo/build-windows
hartonly=$repo/build-windows-hart
export WINEDEBUG=-all
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEPATH="$gcc_dir;/usr/x86_64-w64-mingw32/lib"
failures=()
notrun=()
say() { echo "test-windows: $*"; }
check() { # name command...
  local name=$1; shift
  if "$@"; then say "PASS $name"; else say "FAIL $name"; failures+=("$name"); fi
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Linux simulator, which the Wine side reaches as COM1.
if [ ! -x "$linux/tools/sim/quillon-sim" ]; then
  say "building the Linux simulator and command line"
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 5 cmake --build "$linux" -j2 --target quillon-sim quillon-cli >/dev/null
fi

# Wine's own idea of COM1 (the machine's first UART) is replaced for this run: the
# mount manager rebuilds dosdevices from the registry, so the mapping goes there too.
wineboot -i >/dev/null 2>&1
start_sim() { # options...: a fresh simulator behind COM1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  rm -f "$work/com1"
  "$linux/tools/sim/quillon-sim" --link="$work/com1" "$@" > "$work/sim.out" 2> "$work/sim.err" &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
  ln -sfn "$work/com1" "$HOME/.wine/dosdevices/com1"
}

# --- 1 and 2: the HART library and the COM port -------------------------------------
tests_dir=
for d in "$win" "$hartonly"; do [ -x "$d/tests/wincom/wincom_tests.exe" ] && tests_dir=$d && break; done
if [ -z "$tests_dir" ]; then
  notrun+=("HART tests and COM-port tests (run tools/build-windows.sh --hart-only)")
else
  check "hart_tests.exe" wine "$tests_dir/tests/hart/hart_tests.exe" --gtest_brief=1
  check "hart_thread_tests.exe" wine "$tests_dir/tests/hart/hart_thread_tests.exe" --gtest_brief=1
  start_sim --steady --temperature=45
  check "wincom_tests.exe against quillon-sim on COM1" \
    env QUILLON_TEST_COM=COM1 wine "$tests_dir/tests/wincom/wincom_tests.exe"
fi

# --- 3: the command line and the window ------------------------------------------------
pkg=$win/quillon-windows
if [ ! -x "$pkg/quillon-cli.exe" ]; then
  notrun+=("quillon-cli.exe and quillon.exe under Wine (no $pkg: Qt for Windows not built)")
else
  cli() { wine "$pkg/quillon-cli.exe" "$@" 2>>"$work/cli.err" | tr -d '\r'; }
  start_sim --steady --temperature=45
  check "cli search" bash -c "$(declare -f cli); work=$work pkg=$pkg; cli --port COM1 search | grep -q ."
  cli --port COM1 --json get > "$work/get-wine.json"
  wineserver -w >/dev/null 2>&1
  # The same simulator state for the Linux program: a fresh one, as for Wine.
  start_sim --steady --temperature=45
  QUILLON_COM1="$work/com1" "$linux/bin/quillon-cli" --port COM1 --json get \
    > "$work/get-linux.json" 2>>"$work/cli.err"
  check "cli --json get same as on Linux" cmp -s "$work/get-wine.json" "$work/get-linux.json"
  start_sim --steady --temperature=45
  check "cli info" bash -c "$(declare -f cli); work=$work pkg=$pkg; cli --port COM1 info | grep -q ."
  check "cli write-info tag and read back" bash -c "$(declare -f cli); work=$work pkg=$pkg;
    cli --port COM1 write-info --tag WINE01 >/dev/null && cli --port COM1 info | grep -q WINE01"
  cli --port COM1 record --period 1 --count 4 --out "Z:$work/wine.tdd" >/dev/null
  # Read back on Linux: exported there, imported again, the very bytes Wine wrote;
  # and the Windows program's export is the Linux one.
  check "recording under Wine reads back byte for byte on Linux" bash -c "
    '$linux/bin/quillon-cli' tdd export '$work/wine.tdd' --out '$work/linux.csv' >/dev/null &&
    '$linux/bin/quillon-cli' tdd import '$work/linux.csv' --out '$work/back.tdd' >/dev/null &&
    cmp '$work/wine.tdd' '$work/back.tdd' &&
    wine '$pkg/quillon-cli.exe' tdd export 'Z:$work/wine.tdd' --out 'Z:$work/wine.csv' >/dev/null 2>&1 &&
    cmp '$work/linux.csv' <(tr -d '\r' < '$work/wine.csv')"

  # The window on a virtual framebuffer, in both languages.
  mkdir -p "$shots"
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  # The language is the settings' "Language", in the registry as on Windows.
  for lang in English "Simple Chinese"; do
    start_sim --steady --temperature=45
    wine reg add 'HKCU\Software\Orlenby\Quillon' /v Language /t REG_SZ /d "$lang" /f >/dev/null 2>&1
    DISPLAY=$display wine "$pkg/quillon.exe" >/dev/null 2>&1 &
    app=$!
    sleep 15
    DISPLAY=$display import -window root "$shots/window-${lang// /}.png"
    kill "$app" 2>/dev/null; wineserver -k >/dev/null 2>&1
    check "window screenshot ($lang)" test -s "$shots/window-${lang// /}.png"
  done
fi

for n in "${notrun[@]}"; do say "NOT RUN $n"; done
if [ ${#failures[@]} -gt 0 ] || [ ${#notrun[@]} -gt 0 ]; then
  say "failed: ${failures[*]:-none}; not run: ${#notrun[@]} part(s)"
  exit 1
fi
say "all passed"
