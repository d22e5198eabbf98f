#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup.sh"
start=$(date +%s)
bash "$root/tools/build.sh"
build=${SV_BUILD_DIR:-$root/build}
echo "build took $(( $(date +%s) - start )) s"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
echo "build and tests took $(( $(date +%s) - start )) s"
