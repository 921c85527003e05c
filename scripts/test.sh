#!/usr/bin/env bash
# Builds the project and runs every test through ctest. The same variables
# as scripts/build.sh apply (BUILD_DIR, BUILD_TYPE, SANITIZE).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
build_dir=${BUILD_DIR:-build}
if [ -n "${SANITIZE:-}" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
fi
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" ${CTEST_ARGS:-}
