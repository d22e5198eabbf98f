#!/usr/bin/env bash
# The packed parameter file over a poor radio, the station against an independent client. For each
# seed, a fresh simulated vehicle behind the seeded radio (build/bench/sv_poor_radio_vehicle) is
# read once by the station's own link worker (build/bench/sv_param_pck_station) and once by a
# plain FTP client on node-mavlink (bench/param_pck_node_client.js): one pair per seed, the order
# within a pair alternating from seed to seed.
#
#   bench/param_pck_pairs.sh [FIRST [LAST]] [-- VEHICLE OPTION ...]
#
# Seeds FIRST..LAST (default 1..50); the vehicle options go to sv_poor_radio_vehicle (default: its
# poor radio, 57,600 baud, 10 % loss, 2 % duplication, 1 % corruption, 80 ms each way, ArduPilot's
# sessions and bursts paced at a third of the radio's bandwidth; `--kind numbered` or
# `--kind own-session` for the vehicles that name their own sessions, paced alike unless
# `--burst-pace 1` says otherwise, `--baud 19200` for a slower radio; e.g.
# `-- --loss 0 --duplication 0 --corruption 0 --latency-ms 0 --baud 115200 --cut-tail`
# for a clean link whose first burst loses its last packet). NODE_TIMEOUT_MS sets the client's
# time-out (1000). Prints one row per seed and a summary: the station's and the client's median and
# worst times, the median and worst of the station's time over the client's per pair, and the runs
# that did not end exact, fell back to the parameter protocol, timed out, or streamed the file
# twice. The columns bursts, streamed and dropped are the vehicle's counts for the station's run:
# bursts streamed / those the station asked for while one before was still coming, the file's
# bytes its bursts streamed over the file's size, requests dropped on the vehicle's full queue, and
# bursts streamed again for a copy of a burst read the radio made (the autopilot takes such a copy
# for a new burst: the station's reads then wait behind a second stream it did not ask for; those
# streams count in neither of the two before); a run streamed the file twice when a burst was
# asked for while one was coming or the bursts carried 1.5 times the file. The summary gives the
# per-pair figures also without the runs where the radio carried the station's burst read twice.
# Needs a build in build/ and node with the pinned packages in tools/node_modules.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
first=1
last=50
if [ $# -gt 0 ] && [ "$1" != "--" ]; then first=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then last=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
vehicle_opts=("$@")
vehicle=$root/build/bench/sv_poor_radio_vehicle
station=$root/build/bench/sv_param_pck_station
client=$root/bench/param_pck_node_client.js
node_timeout=${NODE_TIMEOUT_MS:-1000}

work=$(mktemp -d)
vpid=""
cleanup() {
    [ -n "$vpid" ] && kill "$vpid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a vehicle for seed $1 and sets $port once it listens.
start_vehicle() {
    : >"$work/vehicle.out"
    "$vehicle" --seed "$1" "${vehicle_opts[@]}" >"$work/vehicle.out" 2>"$work/vehicle.err" &
    vpid=$!
    port=""
    for _ in $(seq 1 600); do
        port=$(sed -n 's/^listening on 127.0.0.1://p' "$work/vehicle.out")
        [ -n "$port" ] && return 0
        kill -0 "$vpid" 2>/dev/null || break
        sleep 0.05
    done
    echo "seed $1: the vehicle did not start" >&2
    exit 1
}

finish_vehicle() {
    wait "$vpid" 2>/dev/null || true
    vpid=""
}

field() { # field NAME JSON
    sed -n "s/.*\"$1\": *\([^,}]*\).*/\1/p" <<<"$2"
}

run_station() {
    start_vehicle "$1"
    station_json=$("$station" "$port" || true)
    finish_vehicle
    station_bursts=$(sed -n 's/^bursts \([0-9]*\) (\([0-9]*\) .*/\1\/\2/p' "$work/vehicle.err")
    station_streamed=$(sed -n 's/^streamed \([0-9]*\) bytes of a \([0-9]*\)-byte file.*/\1 \2/p' \
        "$work/vehicle.err" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }')
    station_dropped=$(sed -n 's/.*; \([0-9]*\) requests dropped on a full queue/\1/p' \
        "$work/vehicle.err")
    station_copies=$(sed -n 's/.*(\([0-9]*\) bursts again for the radio.s copy.*/\1/p' \
        "$work/vehicle.err")
}

run_client() {
    start_vehicle "$1"
    client_json=$(NODE_PATH=$root/tools/node_modules node "$client" "$port" \
        --timeout-ms "$node_timeout" || true)
    finish_vehicle
}

printf '%5s %9s %9s %7s %6s %9s %8s %7s %7s %8s %7s %6s\n' seed station client ratio exact \
    fallback timeout client bursts streamed dropped copies
rows=$work/rows
: >"$rows"
for seed in $(seq "$first" "$last"); do
    if [ $((seed % 2)) -eq 1 ]; then
        run_station "$seed"
        run_client "$seed"
    else
        run_client "$seed"
        run_station "$seed"
    fi
    s_secs=$(field secs "$station_json")
    c_secs=$(field secs "$client_json")
    exact=$(field exact "$station_json")
    fallback=$(field fallback "$station_json")
    timeout=$(field timeout "$station_json")
    c_ok=$(field ok "$client_json")
    ratio=$(awk -v s="$s_secs" -v c="$c_secs" 'BEGIN { printf "%.3f", (c > 0 ? s / c : 0) }')
    printf '%5s %9s %9s %7s %6s %9s %8s %7s %7s %8s %7s %6s\n' "$seed" "$s_secs" "$c_secs" \
        "$ratio" "$exact" "$fallback" "$timeout" "$c_ok" "${station_bursts:-?}" \
        "${station_streamed:-?}" "${station_dropped:-?}" "${station_copies:-?}"
    echo "$s_secs $c_secs $ratio $exact $fallback $timeout $c_ok ${station_bursts:-?}" \
        "${station_streamed:-0} ${station_dropped:-0} ${station_copies:-0}" >>"$rows"
done

# The median and worst of column $1 of the rows (of those without a radio's copy of the burst
# read with a second argument).
stats() {
    awk -v plain="${2:-}" 'plain == "" || $11 == 0' "$rows" | sort -g -k"$1","$1" |
        awk -v k="$1" '{ v[NR] = $k } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.3f, worst %.3f over %d runs", m, v[NR], NR }'
}
echo
echo "station secs: $(stats 1)"
echo "client secs:  $(stats 2)"
echo "station/client per pair: $(stats 3)"
echo "station/client per pair, the radio carrying no burst read twice: $(stats 3 plain)"
awk '{ n++; if ($4 != "true") inexact++; if ($5 == "true") fb++; if ($6 == "true") to++;
       if ($7 != "true") cbad++; split($8, b, "/"); if (b[2] > 0 || $9 >= 1.5) doubled++;
       if ($10 > 0) dropped++ }
     END { printf "runs %d: station not exact %d, fell back %d, timed out %d, file streamed twice " \
                  "%d, requests dropped on a full queue %d; client not whole %d\n", n, inexact, fb,
                  to, doubled, dropped, cbad }' "$rows"
echo "load: $(uptime)"
