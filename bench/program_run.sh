# Sourced by frame_loop_cpu.sh and idle_cpu.sh: what a run of the whole program on a virtual
# display needs, written once. Expects `root`. Sets `pids` (the processes ended on exit), `work`
# (a temporary folder removed on exit) and `bin`, and brings in share_viewers.sh for `--share N`.

pids=()
source "$root/bench/share_viewers.sh"
bin=${SKARNVELDE_BIN:-$root/build/src/skarnvelde}
tick=$(getconf CLK_TCK)

work=$(mktemp -d)
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on display BENCH_DISPLAY when set, else on the first free display number from 90
# on; sets `display`.
start_display() {
    display=""
    for n in ${BENCH_DISPLAY:-$(seq 90 140)}; do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
    done
    [ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
    Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
}

# Starts the program on the display with a home of its own ($1: its settings, data and cache),
# its output going to $2 and the arguments after them; with `--share N` web sharing on as well.
# Sets `app` to its pid.
start_program() {
    local home=$1 log=$2
    shift 2
    local args=("$@")
    mkdir -p "$home"
    if [ "$share_count" -gt 0 ]; then
        share_prepare "$home"
        args+=(--share)
    fi
    DISPLAY=":$display" HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local \
        XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home "$bin" "${args[@]}" >"$log" 2>&1 &
    app=$!
    pids+=($app)
}
