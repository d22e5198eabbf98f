#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (address and undefined-behaviour sanitizers) into
# build-fuzz and runs each of them briefly, several side by side.
#
#   tools/fuzz.sh [seconds] [target...]   the MAVLink codec runs `seconds` (default 60), every
#                                         other target a third of that (at least 5 s); with
#                                         targets named (mavlink, param_file, ...), only those
#   build-fuzz/fuzz/<target>_fuzz <crash file>    replay a crash libFuzzer saved
#
# Each target's corpus grows in build-fuzz/fuzz/corpus/<target>; the inputs committed under
# fuzz/seeds/<target> are read as well. Prints one line per target with its run count and exits
# non-zero when any target crashed (its log and the crash file stay in build-fuzz/fuzz).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SV_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
all_targets=(mavlink param_file preset_file param_pck overlay_json prefs param_xml ftp state_json rendezvous crsf dataflash zip kml wind ops_markers param_backup session_list osd dronecan cloud tile_image proxy cat062 nmea gps_share web_request update_manifest video_frame webmap)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
short=$(( seconds / 3 > 5 ? seconds / 3 : 5 ))

cmake -S "$root" -B "$build" -G Ninja -DSV_BUILD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" $(printf '%s_fuzz ' "${targets[@]}")

# The targets run side by side, one per core (at most SV_FUZZ_JOBS, default the number of cores up
# to 4); their lines are printed in the order above once all have ended.
jobs_max=${SV_FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
run_target() {
  local target=$1 time_limit=$short
  if [ "$target" = mavlink ]; then time_limit=$seconds; fi
  local corpus="$build/fuzz/corpus/$target" seeds="$root/fuzz/seeds/$target"
  local log="$build/fuzz/$target.log"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  if [ -d "$seeds" ]; then dirs+=("$seeds"); fi
  if "$build/fuzz/${target}_fuzz" -max_total_time="$time_limit" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/$target-" "${dirs[@]}" >"$log" 2>&1; then
    echo "clean $time_limit" >"$build/fuzz/$target.status"
  else
    echo "failed $time_limit" >"$build/fuzz/$target.status"
  fi
}
for target in "${targets[@]}"; do
  rm -f "$build/fuzz/$target.status"
  while (( $(jobs -rp | wc -l) >= jobs_max )); do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  log="$build/fuzz/$target.log"
  read -r result time_limit <"$build/fuzz/$target.status" || result=failed
  if [ "$result" = clean ]; then
    status=clean
  else
    status="FAILED (log: $log)"
    failed+=("$target")
    tail -30 "$log"
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')
  echo "fuzz $target: $runs runs in ${time_limit:-?} s, $status"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
