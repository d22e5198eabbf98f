#!/usr/bin/env bash
# Takes a picture of the UI-kit demo (all three themes) under a virtual X server.
#   tools/ui_screenshot.sh [out.png] [build-dir]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-ui_demo.png}
build=${2:-$here/build}
demo="$build/tests/sv_ui_demo"
[ -x "$demo" ] || { echo "ui_screenshot: $demo not built (ninja -C $build sv_ui_demo)" >&2; exit 1; }
xvfb-run -a -s "-screen 0 1280x800x24" "$demo" --screenshot "$out"
echo "$out"
