#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup.sh"
start=$(date +%s)
bash "$root/tools/build.sh"
build=${SV_BUILD_DIR:-$root/build}
echo "build took $(( $(date +%s) - start )) s"
# A short fuzzing run of every parser of outside bytes (clang-14 with sanitizers): each target's
# committed inputs once, then the MAVLink codec for SV_FUZZ_SECONDS on inputs of its own making,
# each other target a third of that. The full log stays beside the fuzz build folder; one line per
# target is shown, and a failure prints the whole log (the fuzz build's lines are in a log of their
# own), with each new failing input saved under fuzz/regressions/.
fuzz_log="${SV_FUZZ_BUILD_DIR:-$root/build-fuzz}.log"
if bash "$root/tools/fuzz.sh" "${SV_FUZZ_SECONDS:-30}" >"$fuzz_log" 2>&1; then
  grep '^fuzz ' "$fuzz_log"
else
  cat "$fuzz_log"
  echo "fuzz smoke run failed (log: $fuzz_log)"
  exit 1
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
echo "build and tests took $(( $(date +%s) - start )) s"
