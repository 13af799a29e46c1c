#!/usr/bin/env bash
# Sets up, builds both platforms and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
# A selection (-R, -L) that matches no test is an error, not a silent success.
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
