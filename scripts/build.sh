#!/usr/bin/env bash
# Configures and builds the project.
#   BUILD_DIR      build folder (default: build)
#   BUILD_TYPE     CMake build type (default: RelWithDebInfo)
#   SANITIZE       '' (default), 'address,undefined' or 'thread'
#   CMAKE_ARGS     further cmake options, e.g. "-DRARAZUROROV_BUILD_BENCH=OFF"
#   BUILD_TARGETS  build only these targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DRARAZUROROV_SANITIZE="${SANITIZE:-}" ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
