#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (address and undefined-behaviour sanitizers) into
# build-fuzz, replays each target's committed corpus, then runs each target briefly on inputs of
# its own making, several side by side.
#
#   tools/fuzz.sh [seconds] [target...]   the MAVLink codec runs `seconds` (default 60), every
#                                         other target a third of that (at least 5 s); with
#                                         targets named (mavlink, arrivals, param_file, ...),
#                                         only those
#   build-fuzz/fuzz/<target>_fuzz <file>...   runs a target on the given inputs once each
#
# A target's committed corpus is fuzz/seeds/<target> (small inputs to start from) and
# fuzz/regressions/<target> (inputs that made it fail once, each named by its sha256). The replay
# runs every committed input once, in name order, and stops the command when any of them fails:
# such a failure is a fault that came back, whatever the random pass would find. The random pass
# grows each target's corpus in build-fuzz/fuzz/corpus/<target> from the committed one. An input
# that makes a target fail there is saved as fuzz/regressions/<target>/<sha256> and named in the
# output (with its bytes in base64 when they are few, for a log read elsewhere): every replay fails
# on it until the fault is mended, and committed with the mend it keeps the fault from coming back.
# Prints one line per target, and the report of each that failed (the logs stay in
# build-fuzz/fuzz); exits non-zero when any target failed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SV_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
all_targets=(mavlink arrivals param_file preset_file param_pck overlay_json prefs param_xml ftp state_json rendezvous crsf dataflash zip kml wind ops_markers param_backup session_list osd dronecan cloud tile_image proxy cat062 nmea gps_share web_request update_manifest video_frame webmap)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
short=$(( seconds / 3 > 5 ? seconds / 3 : 5 ))
out=$build/fuzz
# A committed input that runs longer than this under the sanitizers counts as a hang.
replay_timeout=120
# Failing inputs up to this size are printed in base64 as well.
printed_bytes_max=4096

cmake -S "$root" -B "$build" -G Ninja -DSV_BUILD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The build's lines go to a log of their own, so that what follows is the targets' results alone.
build_log="$build/fuzz-build.log"
echo "building the fuzz targets (log: $build_log)"
if ! ninja -C "$build" $(printf '%s_fuzz ' "${targets[@]}") >"$build_log" 2>&1; then
  tail -40 "$build_log"
  echo "fuzz build failed (log: $build_log)"
  exit 1
fi

# The targets run side by side, one per core (at most SV_FUZZ_JOBS, default the number of cores up
# to 4); their lines are printed in the order above once all have ended.
jobs_max=${SV_FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
# for_each_target <function>: runs the function for every target, side by side.
for_each_target() {
  local run=$1 target
  for target in "${targets[@]}"; do
    while (( $(jobs -rp | wc -l) >= jobs_max )); do wait -n || true; done
    "$run" "$target" &
  done
  wait
}

committed_dirs() {
  local target=$1 dir
  for dir in "$root/fuzz/seeds/$target" "$root/fuzz/regressions/$target"; do
    if [ -d "$dir" ]; then echo "$dir"; fi
  done
}

committed_inputs() {
  local dir
  committed_dirs "$1" | while read -r dir; do find "$dir" -type f | LC_ALL=C sort; done
}

# The replay: every committed input once, named as files so that none is left out or cut short.
replay_target() {
  local target=$1 inputs
  local log="$out/$target.replay.log" status="$out/$target.replay"
  mapfile -t inputs < <(committed_inputs "$target")
  rm -f "$out/replay-$target-"*
  if [ ${#inputs[@]} -eq 0 ]; then
    : >"$log"
    echo "clean 0" >"$status"
  elif "$out/${target}_fuzz" -timeout=$replay_timeout -artifact_prefix="$out/replay-$target-" \
      "${inputs[@]}" >"$log" 2>&1; then
    echo "clean ${#inputs[@]}" >"$status"
  else
    echo "failed ${#inputs[@]}" >"$status"
  fi
}

# The random pass.
run_target() {
  local target=$1 time_limit=$short dir
  if [ "$target" = mavlink ]; then time_limit=$seconds; fi
  local corpus="$out/corpus/$target" log="$out/$target.log"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  while read -r dir; do dirs+=("$dir"); done < <(committed_dirs "$target")
  rm -f "$out/$target-"{crash,leak,timeout,oom}-*
  if "$out/${target}_fuzz" -max_total_time="$time_limit" -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "${dirs[@]}" >"$log" 2>&1; then
    echo "clean $time_limit" >"$out/$target.status"
  else
    echo "failed $time_limit" >"$out/$target.status"
  fi
}

# What a failed run's log says about the failure: from the first report (a failed check, a
# sanitizer's or libFuzzer's error) on, 40 lines; the log's last 30 lines when it has none.
failure_report() {
  local log=$1 first
  first=$(grep -n -m1 -E '^check failed: |ERROR: |runtime error: ' "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then tail -n +"$first" "$log" | head -40; else tail -30 "$log"; fi
}

# Each input that made `target` fail in the random pass becomes a regression input.
save_failing_inputs() {
  local target=$1 artifact sum saved size
  for artifact in "$out/$target-"{crash,leak,timeout,oom}-*; do
    if [ ! -f "$artifact" ]; then continue; fi
    sum=$(sha256sum "$artifact" | cut -d' ' -f1)
    saved="fuzz/regressions/$target/$sum"
    mkdir -p "$root/fuzz/regressions/$target"
    cp "$artifact" "$root/$saved"
    size=$(stat -c %s "$artifact")
    echo "fuzz $target: the failing input ($size bytes) is saved as $saved; replay it with"
    echo "  $out/${target}_fuzz $root/$saved"
    echo "and commit it with the mend (git add $saved): the replay fails on it until then"
    if (( size <= printed_bytes_max )); then
      echo "its bytes (base64 -d > $saved):"
      base64 -w 100 "$artifact"
    fi
  done
}

for target in "${targets[@]}"; do rm -f "$out/$target.replay" "$out/$target.status"; done
for_each_target replay_target
failed=()
replayed=0
for target in "${targets[@]}"; do
  log="$out/$target.replay.log"
  count=0
  read -r result count <"$out/$target.replay" || result=failed
  replayed=$(( replayed + ${count:-0} ))
  if [ "$result" != clean ]; then
    failed+=("$target")
    failure_report "$log"
    input=$(grep -Eo '^Running: .*' "$log" | tail -1 | cut -d' ' -f2- || true)
    echo "fuzz $target: committed input ${input#"$root"/} FAILED (log: $log)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets whose committed inputs failed: ${failed[*]}"
  exit 1
fi
noun=targets
if [ ${#targets[@]} -eq 1 ]; then noun=target; fi
echo "fuzz replay: $replayed committed inputs of ${#targets[@]} $noun, clean"

for_each_target run_target
for target in "${targets[@]}"; do
  log="$out/$target.log"
  read -r result time_limit <"$out/$target.status" || result=failed
  if [ "$result" = clean ]; then
    status=clean
  else
    status="FAILED (log: $log)"
    failed+=("$target")
    failure_report "$log"
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')
  echo "fuzz $target: $runs runs in ${time_limit:-?} s, $status"
  if [ "$result" != clean ]; then save_failing_inputs "$target"; fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
