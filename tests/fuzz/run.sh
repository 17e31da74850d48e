#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under address,undefined and runs
# them side by side for a bounded time; fails if any finds a crash, a leak, a
# hang or runs out of memory.
#   tests/fuzz/run.sh             from anywhere, no arguments
# CALPEEK_FUZZ_SECONDS (default 60) is the wall-clock time of the whole run;
# CALPEEK_FUZZ_BUILD (default build-fuzz) the build directory, where the grown
# corpora and any crashing inputs are kept. A crashing input, once fixed, goes
# into tests/fuzz/corpus/<target>/ so that every later run replays it.
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds=${CALPEEK_FUZZ_SECONDS:-60}
build=${CALPEEK_FUZZ_BUILD:-build-fuzz}
build=$(mkdir -p "$build" && cd "$build" && pwd)
seeds=tests/fuzz/corpus

echo "== building the fuzz targets in $build"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCALPEEK_FUZZ=ON -DCALPEEK_TESTS=OFF -DCALPEEK_SANITIZE=address,undefined >/dev/null ||
   ! cmake --build "$build"; then
  echo "FAILED: the fuzz targets do not build"
  exit 1
fi

targets=()
for binary in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$binary" ] && targets+=("$(basename "$binary" | sed 's/^fuzz_//')")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "FAILED: no fuzz targets were built"
  exit 1
fi

# Every target runs for the whole time, each on its own core.
echo "== fuzzing ${targets[*]} for ${seconds}s"
pids=()
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work/artifacts"/*
  # Calendar files get room for what only size makes hostile: nesting deep
  # enough to overflow a stack, thousands of rules or zones.
  max_len=65536
  [ "$t" = ical ] && max_len=1048576
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
           -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ -f "tests/fuzz/$t.dict" ] && options+=(-dict="tests/fuzz/$t.dict")
  TMPDIR="$work" "$build/tests/fuzz/fuzz_$t" "${options[@]}" "$work/corpus" "$seeds/$t" \
    >"$work/log" 2>&1 &
  pids+=($!)
done

failed=0
summary=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  work="$build/fuzz-work/$t"
  wait "${pids[$i]}"
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cover=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1)
  if [ "$status" -eq 0 ]; then
    summary+=("ok      $t: ${runs:-?} executions, ${cover:-cov: ?}")
  else
    failed=1
    summary+=("FAILED  $t (exit $status) after ${runs:-?} executions; log: $work/log")
    for artifact in "$work/artifacts"/*; do
      [ -e "$artifact" ] && summary+=("        reproduce: $build/tests/fuzz/fuzz_$t $artifact")
    done
    echo "== $t log (last 60 lines)"
    tail -n 60 "$work/log"
  fi
done

echo
echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
