#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): both platforms, every program, test
# and benchmark; or, given target names, only those and what they link
# (scripts/build.sh authmaint).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
