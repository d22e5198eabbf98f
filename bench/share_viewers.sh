# Sourced by frame_loop_cpu.sh and idle_cpu.sh for their `--share N` switch: web sharing on a
# port of its own (written into the program's store before it starts, so that runs beside each
# other do not collide) and N browser viewers (bench/ws_viewers.js on Node's WebSocket client).
# Expects `root` and the `pids` array of the sourcing script.

share_count=0
share_port=$((30000 + 2 * (RANDOM % 10000)))

# The store of a program home: the settings a first start writes, and the web row enabled on
# $share_port.
share_prepare() {
    mkdir -p "$1/.local/skarnvelde"
    local q='\"'
    local first="last_port:$q/dev/ttyS0$q,baud:57600,theme:Light,left_panel_open:true"
    first+=",console_open:false,active_tab:Status,zoom:1.0"
    local row="(kind:${q}web$q,host:${q}127.0.0.1$q,port:$share_port,enabled:true)"
    echo "app_prefs=\"($first,proxy_outputs:[$row])\"" >"$1/.local/skarnvelde/app.store"
}

# Starts the viewers on the WebSocket port ($share_port + 1), their counts going to $1, and waits
# until every one is open.
share_viewers() {
    node --experimental-websocket --no-warnings "$root/bench/ws_viewers.js" "$share_count" \
        $((share_port + 1)) >"$1" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 600); do
        grep -q "{\"open\":$share_count}" "$1" && return 0
        sleep 0.1
    done
    echo "the viewers did not all connect (see $1)" >&2
    return 1
}

# The lines the viewers have printed so far (0 without viewers).
share_lines() {
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# The messages a second each viewer received, mean over lines $2 + 1 to $3 of $1.
share_report() {
    sed -n "$(($2 + 1)),$3p" "$1" | grep '"fast"' |
        awk -v n="$share_count" -F'[:,}]' '{ f += $2; s += $4; k++ }
            END { if (k) printf "viewers: %d, each %.1f fast + %.1f full messages/s\n", n, f / k / n, s / k / n }'
}
