#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): both platforms, every program, test
# and benchmark; or, given target names, only those and what they link
# (scripts/build.sh authmaint).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# A build of named targets (the main job's) needs no test tool installed.
if [ $# -gt 0 ]; then "$root/scripts/setup.sh" build; else "$root/scripts/setup.sh"; fi
cmake -S "$root" -B "$build" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
