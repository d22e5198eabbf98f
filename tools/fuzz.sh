#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (address and undefined-behaviour sanitizers) into
# build-fuzz and runs the MAVLink codec fuzzer.
#
#   tools/fuzz.sh [seconds]        run for that long (default 60), corpus in build-fuzz/fuzz/corpus
#   build-fuzz/fuzz/mavlink_fuzz <crash file>    replay a crash libFuzzer saved
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SV_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

cmake -S "$root" -B "$build" -G Ninja -DSV_BUILD_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" mavlink_fuzz

corpus="$build/fuzz/corpus/mavlink"
mkdir -p "$corpus"
exec "$build/fuzz/mavlink_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz/" "$corpus"
