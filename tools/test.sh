#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh" test
cd "$top/build"
# Every test runs beside any other (its own display, namespace and folders); the ones that draw
# or decode in software reserve the cores they take.
ctest --output-on-failure -j "$(nproc)" "$@"
