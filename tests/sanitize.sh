#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the threaded tests under ThreadSanitizer. Any report fails the run.
#   tests/sanitize.sh             from the repository root, no arguments
# Build directories: build-asan and build-tsan (CALPEEK_SANITIZE_BUILD to move them).
set -uo pipefail
cd "$(dirname "$0")/.."

root=${CALPEEK_SANITIZE_BUILD:-.}
jobs=$(nproc 2>/dev/null || echo 4)
# Tests that run code on more than one thread: the access request, and the
# store's own threading tests.
thread_tests=${CALPEEK_TSAN_TESTS:-'RequestAccess|Thread|Concurren'}

# Reports go to files as well as failing the run: the binary points its
# standard error at /dev/null while it reads calendars, and a report written
# there would be lost.
logs=$(mkdir -p "$root" && cd "$root" && pwd)/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1}:log_path=$logs/asan
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:log_path=$logs/ubsan
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}:log_path=$logs/tsan

summary=()
failed=0

step() {  # name, command...
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    summary+=("ok      $name")
  else
    summary+=("FAILED  $name")
    failed=1
    return 1
  fi
}

build() {  # directory, sanitizers
  CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCALPEEK_TESTS=ON -DCALPEEK_SANITIZE="$2" >/dev/null &&
    cmake --build "$1" -j "$jobs"
}

if step "address,undefined: build" build "$root/build-asan" address,undefined; then
  step "address,undefined: whole test suite" \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
fi

if step "thread: build" build "$root/build-tsan" thread; then
  step "thread: tests matching '$thread_tests'" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R "$thread_tests" \
    --no-tests=error
fi

reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  failed=1
  summary+=("FAILED  sanitizer reports in $logs")
  for report in $reports; do
    echo "== $report"
    head -n 60 "$report"
  done
fi

echo
echo "== sanitizer summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
