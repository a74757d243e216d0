#!/usr/bin/env bash
# Builds the fuzz targets with clang, as fuzz/CMakeLists.txt says, and runs each one for a few
# seconds on a copy of its seeds, so that a change that breaks the clang build or that any
# target trips over shows the day it lands. Finds are kept in the build folder's fuzz-finds/.
#
#   [KM_FUZZ_BUILD=FOLDER] bash tools/fuzz.sh [seconds per target, default 5]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
build=${KM_FUZZ_BUILD:-"$top/build-fuzz"}  # where to build; build-fuzz/ unless told

. "$top/tools/install_missing.sh"
install_missing fuzz clang libclang-rt-14-dev

cmake -S "$top" -B "$build" -G Ninja -DKM_FUZZ=ON -DKM_BUILD_TESTS=OFF -DKM_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target km_fuzz

corpus="$build/corpus"
rm -rf "$corpus" "$build/fuzz-finds"
/usr/bin/python3 "$top/fuzz/make_corpus.py" "$corpus"

# Each target's seeds and dictionary; a target without seeds starts from nothing.
declare -A dictionary=(
  [artnet]=artnet.dict [httpcodec]=http.dict [osc]=osc.dict [stagejson]=json.dict
  [showjson]=json.dict [stagecommand]=command.dict [loadshow]=show.dict [unzip]=zip.dict
  [controlmap]=controlmap.dict)
failed=()
count=0
for program in "$build"/fuzz/fuzz_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=${program##*/fuzz_}
  count=$((count + 1))
  work="$build/fuzz-finds/$name"
  mkdir -p "$work/inputs"
  [ -d "$corpus/$name" ] && cp -r "$corpus/$name/." "$work/inputs/"
  seeds=$(find "$work/inputs" -type f | wc -l)
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=0)
  [ -n "${dictionary[$name]:-}" ] && options+=(-dict="$top/fuzz/${dictionary[$name]}")
  if TMPDIR="$work" "$program" "${options[@]}" "$work/inputs" > "$work/log" 2>&1; then
    echo "fuzz: $name ran ${seconds} s from $seeds seeds, no fault"
  else
    echo "fuzz: $name found a fault; its log ends:"
    tail -n 40 "$work/log"
    failed+=("$name")
  fi
done
if [ "$count" -eq 0 ]; then
  echo "fuzz: no target was built"
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of $count targets found a fault (${failed[*]}); the inputs are in $build/fuzz-finds"
  exit 1
fi
echo "fuzz: all $count targets ran on their seeds with no fault"
