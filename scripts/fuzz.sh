#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a bounded time, one after the other.
#
#   scripts/fuzz.sh [--seconds N] [--build-dir DIR] [--no-build] [TARGET...]
#       every target (or those named) for N seconds each, default 12: the short run of the tests
#   scripts/fuzz.sh --long [--build-dir DIR] [--no-build] [TARGET...]
#       the long run: 30 minutes each for disc_image (classification and ReadTOC) and the two
#       request services, 10 minutes each for the others
#
# The build directory is build-fuzz unless --build-dir names another; --no-build runs the programs
# already there. A target starts from its seed corpus (tests/fuzz/corpus/TARGET) and from what
# earlier runs found (DIR/corpus/TARGET, where it keeps its new inputs). A fault stops it and leaves
# the input in DIR/findings/TARGET/; the script then goes on with the next target and fails at the
# end. Each run's log, with libFuzzer's final statistics, is DIR/logs/TARGET.log, and the script
# ends with a table of the runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=12
long=false
compile=true
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) long=true ;;
    --seconds) seconds=$2; shift ;;
    --build-dir) build=$(realpath -m "$2"); shift ;;
    --no-build) compile=false ;;
    -*) echo "usage: scripts/fuzz.sh [--long | --seconds N] [--build-dir DIR] [--no-build] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(disc_image cue_sheet mpeg trans_txt romlist spram setup_script macros version_resource szdd disk_service cd_service)
fi

# How long a target runs.
duration() {
  if ! $long; then
    echo "$seconds"
    return
  fi
  case "$1" in
    disc_image | disk_service | cd_service) echo 1800 ;;
    *) echo 600 ;;
  esac
}

# Inputs larger than libFuzzer's default of 4096 bytes where the format needs them: a disc image
# holds its label at block 16, a translation table may fill 9216 bytes, a pack is 2324 bytes.
max_len() {
  case "$1" in
    disc_image) echo 131072 ;;
    mpeg) echo 65536 ;;
    trans_txt) echo 10240 ;;
    version_resource | szdd) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

if $compile; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_FUZZ=ON \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target fuzz_targets -j "$(nproc)"
fi

failed=()
summary=()
for target in "${targets[@]}"; do
  program="$build/bin/fuzz_$target"
  if [ ! -x "$program" ]; then
    echo "fuzz.sh: no fuzz target '$target' in $build" >&2
    exit 2
  fi
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/logs"
  log="$build/logs/$target.log"
  time=$(duration "$target")
  echo "Fuzzing $target for $time s"
  start=$(date +%s)
  status=0
  "$program" -max_total_time="$time" -timeout=60 -rss_limit_mb=4096 -max_len="$(max_len "$target")" \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 &
  pid=$!
  wait "$pid" || status=$?
  # A target that stopped on a fault could not remove its scratch folder and window object.
  rm -rf /dev/shm/kfz-*-"$pid"-* /tmp/kfz-*-"$pid"-* "/dev/shm/kestrune-fuzz-$pid"
  elapsed=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corpus=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$done_line")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "FAILED: $target (exit status $status); see $log and $build/findings/$target/" >&2
    grep -E 'ERROR|SUMMARY|fuzz check|runtime error' "$log" | head -5 >&2 || true
  fi
  summary+=("$(printf '%-17s %12s %9s %9s %7s %8s  %s' "$target" "${executions:--}" "${coverage:--}" \
    "${features:--}" "${corpus:--}" "$elapsed" "$([ "$status" -eq 0 ] && echo ok || echo FAILED)")")
done

printf '%-17s %12s %9s %9s %7s %8s  %s\n' target executions coverage features corpus seconds result
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
