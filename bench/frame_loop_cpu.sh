#!/usr/bin/env bash
# Process CPU and frames drawn per second of the whole program on a virtual display, connected to
# the simulated vehicle over TCP, with no input: one run per tab.
#
#   bench/frame_loop_cpu.sh [--share N] [--hidden] [seconds] [tab ...]
#                                                            (defaults: 30 s; status map pid)
#
# With `--share N` web sharing runs (on a port of its own) with N browser viewers connected over
# WebSocket (Node), and the messages they receive a second are printed too. With `--hidden` the
# window is unmapped (as when minimised; needs xdotool) once the link has settled, and the frames
# it runs while hidden, drawing nothing, are printed too.
#
# Needs Xvfb and a build in build/ (build/src/skarnvelde, or SKARNVELDE_BIN; build/tests/sv_sim_vehicle,
# or SV_SIM_VEHICLE). Each run waits for the link and the parameter download to settle, then reads
# the process's CPU time from /proc/<pid>/stat and the frame counter the program logs with
# SKARNVELDE_FRAME_STATS=1. The simulated vehicle listens on SIM_PORT, else on a random port.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/program_run.sh"
if [ "${1:-}" = --share ]; then
    share_count=${2:?--share needs a count of viewers}
    shift 2
fi
hidden=false
if [ "${1:-}" = --hidden ]; then
    hidden=true
    shift
    command -v xdotool >/dev/null || { echo "--hidden needs xdotool" >&2; exit 1; }
fi
seconds=${1:-30}
shift || true
tabs=("$@")
[ ${#tabs[@]} -eq 0 ] && tabs=(status map pid)
settle=${SETTLE_SECONDS:-12}
sim=${SV_SIM_VEHICLE:-$root/build/tests/sv_sim_vehicle}
port=${SIM_PORT:-$((20000 + RANDOM % 20000))}
export SKARNVELDE_FRAME_STATS=1 # the program logs its frame total

start_display

"$sim" --port "$port" >"$work/sim.log" 2>&1 &
pids+=($!)
sleep 1

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The last frame total the program logged.
frames_logged() { grep -o 'frames drawn: [0-9]*' "$1" | tail -1 | grep -o '[0-9]*$' || echo 0; }
# The last total of frames run while hidden.
hidden_logged() { grep -o 'run hidden: [0-9]*' "$1" | tail -1 | grep -o '[0-9]*$' || echo 0; }

if $hidden; then
    printf '%-8s %8s %10s %10s\n' tab "CPU %" "frames/s" "hidden/s"
else
    printf '%-8s %8s %10s\n' tab "CPU %" "frames/s"
fi
for tab in "${tabs[@]}"; do
    args=(--port "tcp:127.0.0.1:$port")
    [ "$tab" != status ] && args+=(--tab "$tab")
    log=$work/$tab.log
    start_program "$work/home-$tab" "$log" "${args[@]}"
    sleep "$settle"
    if $hidden; then
        for w in $(DISPLAY=":$display" xdotool search --pid "$app"); do
            DISPLAY=":$display" xdotool windowunmap "$w"
        done
        sleep 1
    fi
    viewers_log=$work/$tab.viewers
    if [ "$share_count" -gt 0 ]; then
        share_viewers "$viewers_log"
        viewer=${pids[-1]}
        sleep 2
    fi
    c0=$(cpu_ticks "$app")
    f0=$(frames_logged "$log")
    h0=$(hidden_logged "$log")
    v0=$(share_lines "$viewers_log")
    sleep "$seconds"
    c1=$(cpu_ticks "$app")
    f1=$(frames_logged "$log")
    h1=$(hidden_logged "$log")
    v1=$(share_lines "$viewers_log")
    kill "$app"
    wait "$app" 2>/dev/null || true
    awk -v c="$((c1 - c0))" -v f="$((f1 - f0))" -v h="$((h1 - h0))" -v s="$seconds" \
        -v t="$tick" -v tab="$tab" -v hidden="$hidden" \
        'BEGIN {
            printf "%-8s %8.1f %10.1f", tab, 100 * c / (t * s), f / s
            if (hidden == "true") printf " %10.1f", h / s
            printf "\n"
        }'
    if [ "$share_count" -gt 0 ]; then
        kill "$viewer" 2>/dev/null || true
        wait "$viewer" 2>/dev/null || true
        share_report "$viewers_log" "$v0" "$v1"
    fi
done
