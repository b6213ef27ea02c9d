#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for the given time with memory limits, then prints executions and crashes.
#   scripts/fuzz.sh [seconds] [target...]     default: 60 seconds, every target
# Environment: QRV_FUZZ_BUILD (build folder, default build-fuzz),
# QRV_FUZZ_JOBS (build jobs, default 2).
# New inputs go to <build>/corpus/<target>; crashes to <build>/artifacts/<target>.
# Add a crash's reproducer to fuzz/corpus/<target>/ once it is fixed: the
# normal test run replays those folders (tests/fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build="${QRV_FUZZ_BUILD:-build-fuzz}"
jobs="${QRV_FUZZ_JOBS:-2}"

scripts/install-deps.sh
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQRV_FUZZ=ON -DQRV_BUILD_GUI=OFF -DQRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# A small quarantine: ASan's default (256 MB) alone would pass the RSS limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
summary=()
status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz-$target.log"
  stamp="$build/artifacts/.start-$target"
  touch "$stamp"
  echo "== $target: ${seconds}s" >&2
  scratch=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/qrv-fuzz-run-XXXXXX")
  set +e
  QRV_FUZZ_SCRATCH="$scratch" "$build/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" \
    -rss_limit_mb=256 -malloc_limit_mb=64 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1
  rc=$?
  set -e
  rm -rf "$scratch"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  found=$(find "$artifacts" -type f -newer "$stamp" | wc -l)
  summary+=("$(printf '%-24s %12s executions %3s crashes' "$target" "${runs:-?}" "$found")")
  if [[ $rc -ne 0 || $found -ne 0 ]]; then
    status=1
    summary+=("    see $log; reproducers: $(find "$artifacts" -type f -newer "$stamp" | tr '\n' ' ')")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
