#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and starts SkarnVelde (the demo vehicle unless arguments
# name something else).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh"
build=${SV_BUILD_DIR:-$root/build}
if [ $# -eq 0 ]; then set -- --demo; fi
exec "$build/src/skarnvelde" "$@"
