#!/usr/bin/env bash
# Sets up, builds both platforms and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
# The results as JUnit XML, written by this ctest alone (tests may run ctest themselves,
# which rewrites Testing/Temporary).  ctest lists a skipped test without its reason; the
# reason is in the test's output, printed here after the run.
results=$PWD/Testing/test-results.xml
rm -f "$results"
status=0
# A selection (-R, -L) that matches no test is an error, not a silent success.
ctest --output-on-failure --no-tests=error --output-junit "$results" -j "$(nproc)" "$@" || status=$?
if [ -f "$results" ]; then
  awk '/<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); skipped = 0 }
       /<skipped/ { skipped = 1 }
       reason { gsub(/&apos;/, "\047"); gsub(/&quot;/, "\""); gsub(/&lt;/, "<"); gsub(/&gt;/, ">");
                gsub(/&amp;/, "\\&"); print "skipped: " name ": " $0; reason = 0 }
       skipped && /: Skipped$/ { reason = 1 }' "$results"
fi
exit "$status"
