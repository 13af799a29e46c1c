#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the Linux authmaint on PASSWORD.KEY and
# PASSWORD.DTA in the current directory.  Until that program exists, the Linux KALOVREN
# over the built-in simulated PC stands in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# The first build takes a while: say so, and let the build show its own progress (on
# standard error, so standard output stays the program's).
echo "run.sh: building into $build ..." >&2
BUILD_DIR=$build "$root/scripts/build.sh" >&2
if [ -x "$build/authmaint/authmaint" ]; then
  exec "$build/authmaint/authmaint" "$@"
fi
exec "$build/kalovren/kalovren" "$@"
