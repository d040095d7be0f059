#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for FUZZ_SECONDS seconds
# (default 60) on a scratch copy of its seed corpus in fuzz/corpus/, so the
# checked-in seeds never grow.  The targets run side by side, one on each
# core there is, the rest waiting for a free one: FUZZ_SECONDS for each
# round of as many targets as there are cores.  Crash inputs and each
# target's whole log are kept under build/fuzz/artifacts/<target>/.  Exits
# non-zero if any target fails, naming each one and where its input is.
#
#   fuzz/run.sh                 every target in the list below
#   fuzz/run.sh trim reader     only those
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(options trim reader keys units capture layout session)

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
# nproc counts only the cores this process may run on (taskset, cgroups).
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)

cmake --preset fuzz
cmake --build --preset fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ccommit-fuzz.XXXXXX")
# A run cut short leaves none of its fuzzers behind.
started=()
finished=false
stop() {
  if ! $finished && [ ${#started[@]} -gt 0 ]; then
    kill "${started[@]}" 2>/dev/null || true
    wait || true
  fi
  rm -rf "$scratch"
}
trap stop EXIT

# Stop at the first sanitizer report, with the stack of the fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz_target NAME: runs one target to its end, its output in its log and
# its exit status in $scratch/NAME.status, so that one target's failure
# never ends the others early.
fuzz_target() {
  local name=$1 status=0 fuzzer
  local artifacts=build/fuzz/artifacts/$name
  # One process: libFuzzer's -jobs/-workers stay at their default of 1.
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  case $name in
    options) args+=(-dict=fuzz/options.dict -max_len=256) ;;
    trim) args+=(-dict=fuzz/trim.dict -max_len=256) ;;
    reader) args+=(-max_len=20000) ;;  # lines well past the 4096-byte buffer
    keys) args+=(-max_len=512) ;;
    units) args+=(-max_len=512) ;;
    capture) args+=(-max_len=4096) ;;  # many times the small limits the input picks
    layout) args+=(-max_len=512) ;;
    session) args+=(-max_len=400) ;;  # a few dozen events: keys, pastes, resizes, reports
  esac
  "build/fuzz/fuzz/fuzz_$name" "${args[@]}" "$scratch/$name" >"$artifacts/fuzz.log" 2>&1 &
  fuzzer=$!
  trap 'kill "$fuzzer" 2>/dev/null' TERM
  wait "$fuzzer" || status=$?
  echo "$status" >"$scratch/$name.status"
  echo "-- fuzz_$name ended, status $status"
}

for name in "${targets[@]}"; do
  mkdir -p "$scratch/$name" "build/fuzz/artifacts/$name"
  cp -R "fuzz/corpus/$name/." "$scratch/$name/"
done

echo "== ${#targets[@]} fuzz targets for ${seconds}s each, up to $cores at once"
running=0
for name in "${targets[@]}"; do
  # One target for each core: the next waits until a running one ends.
  if [ "$running" -ge "$cores" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzz_$name for ${seconds}s"
  fuzz_target "$name" &
  started+=($!)
  running=$((running + 1))
done
wait
finished=true

# libFuzzer reports every new input; its log has that, and here its end.
failed=()
for name in "${targets[@]}"; do
  artifacts=build/fuzz/artifacts/$name
  log=$artifacts/fuzz.log
  if [ "$(cat "$scratch/$name.status")" = 0 ]; then
    echo "== fuzz_$name"
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
  else
    tail -n 40 "$log" >&2
    input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    echo "fuzz_$name FAILED; the input is ${input:-in $artifacts/}, the whole log in $log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets passed"
