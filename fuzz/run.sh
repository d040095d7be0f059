#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for FUZZ_SECONDS seconds
# (default 60) on a scratch copy of its seed corpus in fuzz/corpus/, so the
# checked-in seeds never grow.  Crash inputs are kept under
# build/fuzz/artifacts/<target>/.  Exits non-zero if any target fails.
#
#   fuzz/run.sh                 every target
#   fuzz/run.sh trim reader     only those
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(options trim reader keys units capture layout session)

cmake --preset fuzz
cmake --build --preset fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ccommit-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Stop at the first sanitizer report, with the stack of the fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for name in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz_$name
  corpus=$scratch/$name
  artifacts=build/fuzz/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  cp -R "fuzz/corpus/$name/." "$corpus/"

  # One process: libFuzzer's -jobs/-workers stay at their default of 1.
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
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

  echo "== fuzz_$name for ${seconds}s"
  # libFuzzer reports every new input; keep that in a log and show its end.
  log=$artifacts/fuzz.log
  if "$binary" "${args[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
  else
    tail -n 40 "$log" >&2
    echo "fuzz_$name FAILED; the input is in $artifacts/, the whole log in $log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets passed"
