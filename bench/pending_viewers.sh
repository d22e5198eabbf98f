#!/usr/bin/env bash
# The whole program under `ulimit -n 1024` with web sharing on and a flood of WebSocket
# connections that never finish their upgrade: the API's answers, the descriptors the program
# holds and whether the preferences are still saved.
#
#   bench/pending_viewers.sh [count] [seconds]   (default: 1,100 connections, 40 s)
#
# Needs Xvfb, Node and a build in build/ (build/src/skarnvelde, or SKARNVELDE_BIN). The program
# starts with --demo on a virtual display, web sharing on a port of its own, its open-file limit
# 1,024 (soft and hard, so that it cannot raise it). After the start-up has settled,
# pending_viewers.js opens the connections from 44 loopback addresses and pings the API every
# 100 ms; meanwhile the program's descriptors are counted every second. Printed: the pings, the
# most descriptors held, and the preferences' saves (every 30 s) during the flood.
# SV_BENCH_DISPLAY (a display number already running) and SV_SHARE_PORT pick the display and the
# web port.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/program_run.sh"
count=${1:-1100}
seconds=${2:-40}
settle=${SETTLE_SECONDS:-10}

# The program under the lowered limit (exec keeps its pid).
real_bin=$bin
bin=$work/limited
printf '#!/usr/bin/env bash\nulimit -n 1024\nexec "%s" "$@"\n' "$real_bin" >"$bin"
chmod +x "$bin"

# A display and a port of the caller's choosing, else the first free display and a random port.
share_port=${SV_SHARE_PORT:-$share_port}
if [ -n "${SV_BENCH_DISPLAY:-}" ]; then display=$SV_BENCH_DISPLAY; else start_display; fi
share_prepare "$work/home"
start_program "$work/home" "$work/app.log" --demo --share
sleep "$settle"
echo "open-file limit: $(awk '/Max open files/ { print $4 " soft, " $5 " hard" }' /proc/"$app"/limits)"
store=$work/home/.local/skarnvelde/app.store
saved_before=$(stat -c %Y "$store")

node "$root/bench/pending_viewers.js" "$count" $((share_port + 1)) "$share_port" "$seconds" \
    >"$work/flood" 2>&1 &
flood=$!
pids+=($flood)
most=0
while kill -0 "$flood" 2>/dev/null; do
    held=$(ls /proc/"$app"/fd | wc -l)
    ((held > most)) && most=$held
    sleep 1
done
cat "$work/flood"
echo "descriptors held: at most $most"
saved_after=$(stat -c %Y "$store")
if grep -q "cannot save the preferences" "$work/app.log"; then
    echo "preferences: NOT saved ($(grep -m1 'cannot save the preferences' "$work/app.log"))"
elif ((saved_after > saved_before)); then
    echo "preferences: saved during the flood"
else
    echo "preferences: no save fell within the flood (autosave every 30 s)"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
