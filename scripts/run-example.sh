#!/usr/bin/env bash
# Builds the command-line tool (through scripts/build.sh) and prints the tree
# of a shipped example key file with `kdr show`.
#   BUILD_DIR  build folder (default: build)
#   EXAMPLE    the key file to show (default: examples/audio-device.kdr)
# The other variables of scripts/build.sh apply too.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_TARGETS=${BUILD_TARGETS:-kdr} scripts/build.sh
build_dir=${BUILD_DIR:-build}
example=${EXAMPLE:-examples/audio-device.kdr}
echo "== kdr show $example"
"$build_dir/tools/kdr/kdr" show "$example"
