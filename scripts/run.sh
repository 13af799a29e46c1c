#!/usr/bin/env bash
# The main job: sets up, builds, and starts the Linux authmaint on PASSWORD.KEY and
# PASSWORD.DTA in the directory this is run from (created empty when missing).  In a
# terminal of at least 80 x 25 it shows the form; with standard input or output not a
# terminal it runs headless and reads its keys from standard input as PC bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# The first build takes a while: say so, and let the build show its own progress (on
# standard error, so standard output stays the program's).
echo "run.sh: building into $build ..." >&2
BUILD_DIR=$build "$root/scripts/build.sh" >&2
exec "$build/authmaint/authmaint"
