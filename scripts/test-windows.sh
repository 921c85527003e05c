#!/usr/bin/env bash
# Cross-builds the project for Windows x86-64 with mingw-w64 and runs the
# whole test suite under wine.
#   BUILD_DIR      build folder (default: build-windows); it also holds the
#                  wine prefix, the cross-built GoogleTest and its prefix
#   BUILD_TYPE     CMake build type (default: RelWithDebInfo)
#   CTEST_ARGS     further ctest arguments, e.g. "-R ^Streams"
# Installs what is missing with apt-get (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest cmake \
  ninja-build libboost-thread-dev libcli11-dev nlohmann-json3-dev

build_dir=$(realpath -m "${BUILD_DIR:-build-windows}")
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
prefix=$build_dir/cross-prefix
mkdir -p "$prefix/include"
# Boost, CLI11 and nlohmann/json are used for headers only
# (boost::recursive_mutex is header-only on Win32): the distribution's
# headers serve the cross-build, and its CMake package files find them in
# the prefix.
ln -sfn /usr/include/boost "$prefix/include/boost"
ln -sfn /usr/include/CLI "$prefix/include/CLI"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
mkdir -p "$prefix/share/cmake"
ln -sfn /usr/share/cmake/CLI11 "$prefix/share/cmake/CLI11"
ln -sfn /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
export RARAZUROROV_CROSS_PREFIX=$prefix

# GoogleTest from the distribution's sources, once per build folder.
if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== cross-building GoogleTest"
  cmake -S /usr/src/googletest -B "$build_dir/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build_dir/googletest" --parallel "$(nproc)" >/dev/null
  cmake --install "$build_dir/googletest" >/dev/null
fi

# A wine prefix of the build's own, started once and kept running for the
# whole suite (wineserver -p), so that every test program does not start a
# new server.
export WINEPREFIX=$build_dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
# The C++ runtime DLLs of the compiler.
export WINEPATH="$gcc_dir;/usr/x86_64-w64-mingw32/lib"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== making the wine prefix"
  "$wine64" wineboot --init >/dev/null 2>&1
fi
# A server that wineboot or an earlier run left goes first.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p
# The prefix's services start with the first program and live on with the
# server: started here with no output, they hold no test's output pipe open
# (ctest would wait for it to close).
"$wine64" wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== building for Windows"
cmake -S . -B "$build_dir/project" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DBoost_INCLUDE_DIR="$prefix/include" -DBoost_NO_BOOST_CMAKE=ON \
  -DGTest_DIR="$prefix/lib/cmake/GTest" \
  -DRARAZUROROV_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir/project" --parallel "$(nproc)"

echo "== tests under wine"
# wine itself now and then fails when many programs start or end at once
# (its loader's exit assertion in dl-fini.c, a process start refused): a
# test that fails gets one more run, and every such test is named at the
# end, so that a test that really fails still fails and a flaky one shows.
log=$build_dir/ctest-wine.log
set +e
# shellcheck disable=SC2086
ctest --test-dir "$build_dir/project" --output-on-failure --parallel "$(nproc)" \
  --repeat until-pass:2 ${CTEST_ARGS:-} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
if grep -q '\*\*\*Failed\|\*\*\*Exception' "$log"; then
  echo "== failed once under wine (each was run again):"
  grep '\*\*\*Failed\|\*\*\*Exception' "$log" | sed 's/ \.\.\.*/ /'
fi
# A fault inside the library is never wine's own, even when the second run
# passed: wine's debugger names the module of the faulting frame.
if grep -q '^=>0 .* in \(rarazurorov\|rovodaro\) ' "$log"; then
  echo "== a fault inside the library under wine:"
  grep -B1 -A3 '^=>0 .* in \(rarazurorov\|rovodaro\) ' "$log"
  exit 1
fi
exit "$status"
