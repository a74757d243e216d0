#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh" test
cd "$top/build"
# Twice the cores: every test runs beside any other (its own display, namespace and folders),
# and the players' tours spend most of their time waiting on a window or a peer, not on a core.
ctest --output-on-failure -j "$((2 * $(nproc)))" "$@"
