#!/usr/bin/env bash
# Builds the key file fuzzers (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder; for each, replays
# the seed corpus, then fuzzes.
#
#   fuzz/run.sh [SECONDS]     per fuzzer: replay fuzz/corpus, then fuzz SECONDS
#                             (default 60)
#
#   BUILD_DIR   build folder (default build-fuzz)
#   FUZZERS     the fuzzers to run (default: key_file_fuzzer key_file_save_fuzzer)
#   JOBS        parallel fuzzing processes (default 1)
#   FUZZ_ARGS   further libFuzzer options
#
# New inputs go to a scratch folder per fuzzer (BUILD_DIR/fuzz-work/NAME),
# never into the committed corpus; crashes and other findings to
# BUILD_DIR/fuzz-artifacts/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build_dir=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-1}

generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRARAZUROROV_BUILD_FUZZ=ON -DRARAZUROROV_BUILD_TESTS=OFF \
  -DRARAZUROROV_BUILD_BENCH=OFF -DRARAZUROROV_BUILD_TOOLS=OFF \
  -DRARAZUROROV_SANITIZE=address,undefined >/dev/null
# shellcheck disable=SC2206
fuzzers=(${FUZZERS:-key_file_fuzzer key_file_save_fuzzer})
targets=()
for f in "${fuzzers[@]}"; do targets+=(--target "$f"); done
cmake --build "$build_dir" "${targets[@]}" --parallel "$(nproc)"

root=$(pwd)
build_abs=$(cd "$build_dir" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for name in "${fuzzers[@]}"; do
  fuzzer="$build_abs/fuzz/$name"
  work="$build_abs/fuzz-work/$name"
  artifacts="$build_abs/fuzz-artifacts/$name"
  logs="$build_abs/fuzz-logs/$name"
  mkdir -p "$work" "$artifacts" "$logs"
  common=(-max_len=4096 -timeout=10 -rss_limit_mb=2048 -dict="$root/fuzz/key_file.dict"
          -artifact_prefix="$artifacts/")

  echo "== $name: replaying fuzz/corpus"
  "$fuzzer" "${common[@]}" -runs=0 "$root/fuzz/corpus"

  echo "== $name: fuzzing for ${seconds} s (${jobs} job(s))"
  # Parallel jobs write their fuzz-N.log files into the current folder.
  (
    cd "$logs"
    if [ "$jobs" -gt 1 ]; then
      # One job per worker, each for the whole time; they share the scratch corpus.
      # shellcheck disable=SC2086
      "$fuzzer" "${common[@]}" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
        ${FUZZ_ARGS:-} "$work" "$root/fuzz/corpus"
      tail -n 3 fuzz-*.log
    else
      # shellcheck disable=SC2086
      "$fuzzer" "${common[@]}" -max_total_time="$seconds" ${FUZZ_ARGS:-} "$work" "$root/fuzz/corpus"
    fi
  )
done
