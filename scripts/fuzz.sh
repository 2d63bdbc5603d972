#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 10 seconds, every target
#
# A target starts from its seed corpus (tests/fuzz/corpus/TARGET) and from what earlier runs found
# (build-fuzz/corpus/TARGET, where it keeps its new inputs). A fault stops it and leaves the input
# in build-fuzz/findings/TARGET/; the script then fails. Each run's log, with libFuzzer's final
# statistics, is build-fuzz/logs/TARGET.log, and the script ends with a table of the runs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-10}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(disc_image mpeg trans_txt romlist spram setup_script macros version_resource szdd disk_service cd_service)
fi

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

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_FUZZ=ON \
  -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_BENCH=OFF -DKESTRUNE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

failed=()
summary=()
for target in "${targets[@]}"; do
  program="$build/bin/fuzz_$target"
  if [ ! -x "$program" ]; then
    echo "fuzz.sh: no fuzz target '$target'" >&2
    exit 2
  fi
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/logs"
  log="$build/logs/$target.log"
  echo "Fuzzing $target for $seconds s"
  start=$(date +%s)
  status=0
  "$program" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len="$(max_len "$target")" \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  elapsed=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "FAILED: $target (exit status $status); see $log and $build/findings/$target/" >&2
    grep -E 'ERROR|SUMMARY|fuzz check' "$log" | head -5 >&2 || true
  fi
  summary+=("$(printf '%-17s %12s %9s %9s %8s  %s' "$target" "${executions:--}" "${coverage:--}" "${features:--}" \
    "$elapsed" "$([ "$status" -eq 0 ] && echo ok || echo FAILED)")")
done

printf '%-17s %12s %9s %9s %8s  %s\n' target executions coverage features seconds result
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
