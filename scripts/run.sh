#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the Linux authmaint on PASSWORD.KEY and
# PASSWORD.DTA in the current directory.  Until that program exists, the Linux KALOVREN
# over the built-in simulated PC stands in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
if [ -x "$build/authmaint/authmaint" ]; then
  exec "$build/authmaint/authmaint" "$@"
fi
exec "$build/kalovren/kalovren" "$@"
