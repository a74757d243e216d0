#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh" test
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" "$@"
