#!/usr/bin/env bash
# The program as a whole under a virtual X server:
#  - without a display it ends with status 1 and "Error: ..." on standard error;
#  - under Xvfb `skarnvelde --demo` opens a window titled "SkarnVelde (v0.22.0)" with a 64x64 icon;
#  - SIGTERM ends it with status 0, after the store (with "app_prefs") and the log were written.
# Exit status 77 (skipped) when xvfb-run is not installed.
#   tests/integration/window_test.sh path/to/skarnvelde
set -u
bin=$1
title="SkarnVelde (v0.22.0)"
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped"; exit 77; }
command -v xwininfo >/dev/null 2>&1 || { echo "xwininfo is not installed: skipped"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" HOME="$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. No display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --demo 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "without a display the exit status was $rc, not 1"
grep -q '^Error: ' <<<"$out" || fail "without a display no 'Error: ' line: $out"
grep -q 'INFO  skarnvelde::applog\] SkarnVelde v0.22.0 started' <<<"$out" ||
    fail "no start-up record on standard error: $out"

# 2. A window under Xvfb, ended by SIGTERM.
cat >"$tmp/inside.sh" <<'INNER'
bin=$1
title=$2
"$bin" --demo --win 900x700 >"$TMPDIR_OUT/stderr.txt" 2>&1 &
pid=$!
found=0
# Until the window shows; the 120 s deadline only catches a program that never opens one.
end=$((SECONDS + 120))
while [ "$SECONDS" -lt "$end" ]; do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then found=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
echo "$found" >"$TMPDIR_OUT/found"
xprop -name "$title" _NET_WM_ICON 2>/dev/null | head -c 200 >"$TMPDIR_OUT/icon"
xwininfo -name "$title" 2>/dev/null >"$TMPDIR_OUT/geometry"
sleep 0.5
kill -TERM "$pid"
wait "$pid"
echo $? >"$TMPDIR_OUT/rc"
INNER
TMPDIR_OUT="$tmp" xvfb-run -a -s "-screen 0 1280x800x24" bash "$tmp/inside.sh" "$bin" "$title"

[ "$(cat "$tmp/found" 2>/dev/null)" = 1 ] || fail "no window titled \"$title\" ($(cat "$tmp/stderr.txt"))"
grep -q 'Icon (64 x 64)' "$tmp/icon" || fail "no 64x64 icon: $(cat "$tmp/icon")"
grep -q 'Width: 900' "$tmp/geometry" || fail "not 900 wide: $(cat "$tmp/geometry")"
[ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ] || fail "SIGTERM exit status $(cat "$tmp/rc" 2>/dev/null)"
store="$XDG_DATA_HOME/skarnvelde/app.store"
grep -q '^app_prefs="(last_port:' "$store" 2>/dev/null || fail "no app_prefs in $store"
[ "$(stat -c %a "$store" 2>/dev/null)" = 600 ] || fail "store mode is not 600"
log="$XDG_DATA_HOME/skarnvelde/logs/skarnvelde.log"
grep -q 'SkarnVelde v0.22.0 started' "$log" 2>/dev/null || fail "no start record in $log"
[ "$(stat -c %a "$log" 2>/dev/null)" = 600 ] || fail "log mode is not 600"

[ "$failures" -eq 0 ] && echo "window test passed"
exit $((failures > 0))
