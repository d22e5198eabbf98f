#!/usr/bin/env bash
# CPU of the whole program at rest: started on a virtual display with no link and no input, its
# threads read from /proc over a while. An idle station should sleep: each thread waits on its
# events or sockets, not on short polls.
#
#   bench/idle_cpu.sh [--share N] [seconds] [program arguments ...]   (default: 60 s, no arguments)
#
# With `--share N` web sharing runs (on a port of its own) with N browser viewers connected over
# WebSocket (Node), and the messages they receive a second are printed too.
#
# Needs Xvfb and a build in build/ (build/src/skarnvelde, or SKARNVELDE_BIN). After the start-up
# has settled it prints the process's CPU and each thread's (name, CPU %, wake-ups a second from
# the context switches), busiest first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/program_run.sh"
if [ "${1:-}" = --share ]; then
    share_count=${2:?--share needs a count of viewers}
    shift 2
fi
seconds=${1:-60}
shift || true
settle=${SETTLE_SECONDS:-10}

start_display

start_program "$work/home" "$work/app.log" "$@"
sleep "$settle"
viewers_log=$work/viewers
if [ "$share_count" -gt 0 ]; then
    share_viewers "$viewers_log"
    sleep 2
fi
v0=$(share_lines "$viewers_log")

# One line per thread: tid, CPU ticks (user + system), context switches (voluntary + not).
snapshot() {
    for task in /proc/"$app"/task/*; do
        local tid=${task##*/}
        local ticks switches
        ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$task/stat" 2>/dev/null) || continue
        switches=$(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status" 2>/dev/null) ||
            continue
        echo "$tid $ticks $switches"
    done
}
process_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$app/stat"; }

snapshot >"$work/before"
p0=$(process_ticks)
sleep "$seconds"
snapshot >"$work/after"
p1=$(process_ticks)
v1=$(share_lines "$viewers_log")

awk -v c="$((p1 - p0))" -v s="$seconds" -v t="$tick" \
    'BEGIN { printf "process: %.2f %% of a core over %d s\n", 100 * c / (t * s), s }'
printf '%8s %10s  %s\n' "CPU %" "wakes/s" thread
while read -r tid ticks switches; do
    read -r _ t0 s0 < <(grep "^$tid " "$work/before" || echo "$tid 0 0")
    name=$(cat "/proc/$app/task/$tid/comm" 2>/dev/null || echo "?")
    awk -v n="$name" -v c="$((ticks - t0))" -v w="$((switches - s0))" -v s="$seconds" -v t="$tick" \
        'BEGIN { printf "%8.2f %10.1f  %s\n", 100 * c / (t * s), w / s, n }'
done <"$work/after" | sort -k1,1nr -k2,2nr
kill "$app"
wait "$app" 2>/dev/null || true
[ "$share_count" -gt 0 ] && share_report "$viewers_log" "$v0" "$v1"
true
