#!/usr/bin/env bash
# check.sh [BUILD_DIR]: the checks beyond the tests, run by scripts/test.sh.
#
#  1. Formatting: clang-format --dry-run --Werror with the checked-in
#     .clang-format over every source file in src, tests, bench and fuzz.
#  2. Include edges: an #include between src/ folders only along an edge that
#     the folder's CMakeLists.txt declares, no unused edge, and no cycle
#     (scripts/check_includes.py).
#  3. One clang build with -Werror and every option on: tests, the dialog
#     program, benchmarks and fuzz targets (which also puts AddressSanitizer
#     and UndefinedBehaviorSanitizer into that build).
#  4. Each fuzz target for PEL_FUZZ_SECONDS (default 20) seconds, starting from
#     its seeds: a target that writes seeds into the folder named by a
#     variable PEL_..._SEED_DIR (found in its source) and exits is run so first.
#
# New benchmarks (bench/*_bench.cpp) and fuzz targets (fuzz/*_fuzz.cpp) are
# picked up by their file names.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-check}
seconds=${PEL_FUZZ_SECONDS:-20}

echo "== formatting"
mapfile -t sources < <(find src tests bench fuzz -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "${#sources[@]} files formatted as .clang-format says"

echo "== include edges"
python3 scripts/check_includes.py

echo "== clang build, -Werror, every option on"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_WERROR=ON \
  -DPEL_BUILD_TESTS=ON -DPEL_BUILD_GUI=ON -DPEL_BUILD_BENCH=ON -DPEL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j2
if [[ ! -x $build/src/app/pelmarine-gui ]]; then
  echo "the dialog program was not built (Qt 6 missing?)" >&2
  exit 1
fi

echo "== fuzz targets, ${seconds} s each"
shopt -s nullglob
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  target=$build/fuzz/$name
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/pel-$name.XXXXXX")
  # A target that knows its seeds writes them and exits; any other runs the
  # empty corpus once and starts from nothing.
  seedVars=()
  for var in $(grep -o 'PEL_[A-Z0-9_]*SEED_DIR' "$source" | sort -u); do seedVars+=("$var=$corpus"); done
  if ! env "${seedVars[@]}" "$target" -runs=0 "$corpus" >"$corpus.log" 2>&1; then
    cat "$corpus.log" >&2
    echo "$name: writing the seeds failed" >&2
    exit 1
  fi
  seeds=$(find "$corpus" -type f | wc -l)
  log=$corpus.log
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: failed (log above; the input is in the current folder)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$name: $seeds seeds, ${runs:-?} runs in ${seconds} s, no failure"
  rm -rf "$corpus" "$log"
done
