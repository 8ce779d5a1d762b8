#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
# For now the window program does not exist yet: this builds the HART link core and
# runs its tests, then the receive benchmark, so you can see the engine at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build="${1:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -R '^(FrameCodec|Engine|Commands)'
"$build/tests/bench/bench_hart_rx" --benchmark_min_time=0.1
