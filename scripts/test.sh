#!/usr/bin/env bash
# Sets up, builds both platforms and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
# A selection (-R, -L) that matches no test is an error, not a silent success.
log=Testing/Temporary/LastTest.log
rm -f "$log"
status=0
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@" || status=$?
# ctest lists a skipped test without its reason; the reason is in the test's output.
if [ -f "$log" ]; then
  awk '/^\[ RUN      \] /{name=$4} skip{print "skipped: " name ": " $0; skip=0} /: Skipped$/{skip=1}' "$log"
fi
exit "$status"
