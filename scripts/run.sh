#!/usr/bin/env bash
# The main job: sets up, builds, and starts the Linux authmaint on PASSWORD.KEY and
# PASSWORD.DTA in the directory this is run from (created empty when missing).  In a
# terminal of at least 80 x 24 it shows the form; with standard input not a terminal it
# runs headless and reads its keys from standard input as PC bytes (standard input a
# terminal but standard output not is refused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# Only the Linux authmaint and what it links: the tests, the benchmarks and the DOS
# images wait for scripts/test.sh.  Say so, and let the build show its own progress (on
# standard error, so standard output stays the program's).
echo "run.sh: building authmaint into $build ..." >&2
BUILD_DIR=$build "$root/scripts/build.sh" authmaint >&2
exec "$build/authmaint/authmaint"
