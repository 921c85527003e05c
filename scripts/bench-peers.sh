#!/usr/bin/env bash
# Runs the peer benchmark (bench/peers): installs the peers from the
# distribution's packages when missing (apt-get, directly as root or through
# sudo), builds peers_bench in Release in its own build folder and prints
# its Markdown tables on stdout (progress on stderr).
#
#   scripts/bench-peers.sh [--sizes 1000,10000,100000] [--repeats 5]
#                          [any other peers_bench option: --dir DIR, --seed N,
#                           --min-sample-ms MS, --only NAME]
#   BUILD_DIR   build folder (default: build-peers)
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's packages and the peers; what apt-get says goes to stderr
# (stdout is for the tables).
scripts/setup.sh >&2
scripts/setup.sh rapidjson-dev libpugixml-dev liblmdb-dev libflatbuffers-dev libplist-dev >&2

build_dir=${BUILD_DIR:-build-peers}
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DRARAZUROROV_BUILD_PEERS=ON -DRARAZUROROV_BUILD_TESTS=OFF \
  -DRARAZUROROV_BUILD_BENCH=OFF -DRARAZUROROV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target peers_bench >&2

exec "$build_dir/bench/peers/peers_bench" "$@"
