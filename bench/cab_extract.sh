#!/usr/bin/env bash
# Whole-process extraction of one 100 MiB mixed-corpus cabinet per method:
# `pelmarine cab extract` against `cabextract -d`, both writing into a fresh
# folder on the same file system, alternating run by run (bench/alternate.py:
# medians, ratios, peak memory, the load average seen).
#
#   bench/cab_extract.sh [BUILD_DIR] [METHOD...]
#
# METHOD is mszip (made by gcab -z), lzx (made by `pelmarine cab create -m
# lzx:21`: our LZX encoder at its default effort, window 2^21, E8 call
# translation on as it is by default) or quantum (made by `pelmarine cab
# create -m quantum:4:21`: our Quantum encoder, level 4, window 2^21); all
# three by default. Both sides decode the same cabinet, and both extractions
# are compared with the source before timing. BUILD_DIR (default build-bench)
# is configured RelWithDebInfo with the benchmarks when new (an existing one
# keeps its type and gets the benchmarks) and the tools are built. The corpus
# and the cabinets are kept in BUILD_DIR/cab-corpus and reused (the encoders
# take a while); delete that folder to make new ones.
# RUNS sets the number of alternating runs (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(mszip lzx quantum)
runs=${RUNS:-7}
for tool in gcab cabextract python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DPEL_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_BENCH=ON \
    -DPEL_BUILD_TESTS=OFF -DPEL_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j2 --target pelmarine >/dev/null
here=$(pwd)
pel=$(realpath "$build/src/cli/pelmarine")
work=$(realpath -m "$build/cab-corpus")
mkdir -p "$work/src"
cd "$work"

# The corpus: text, binaries and already-compressed data, about a third each.
# (head ends the pipes early: their writers' SIGPIPE is expected.)
if [ ! -s src/packed.bin ]; then
  set +o pipefail
  part=$((34 * 1024 * 1024))
  { cat /usr/share/common-licenses/* 2>/dev/null; find /usr/include -type f -name '*.h' -print0 |
    sort -z | xargs -0 cat 2>/dev/null; } | head -c $part >src/text.txt
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +64k -print0 2>/dev/null |
    sort -z | xargs -0 cat 2>/dev/null | head -c $part >src/binaries.bin
  { gzip -9c src/text.txt; head -c $part /dev/urandom; } |
    head -c $((100 * 1024 * 1024 - 2 * part)) >src/packed.bin.new
  set -o pipefail
  mv src/packed.bin.new src/packed.bin
fi
files=(text.txt binaries.bin packed.bin)

make_cabinet() {  # method -> cabinet file name, made when missing
  local cab="$1.cab"
  if [ ! -s "$cab" ]; then
    case $1 in
      mszip) (cd src && gcab -c -z "../$cab.new" "${files[@]}") ;;
      lzx) (cd src && "$pel" cab create -m lzx:21 "../$cab.new" "${files[@]}") ;;
      quantum) (cd src && "$pel" cab create -m quantum:4:21 "../$cab.new" "${files[@]}") ;;
      *) echo "unknown method $1" >&2; exit 64 ;;
    esac
    mv "$cab.new" "$cab"
  fi
  echo "$cab"
}

for method in "${methods[@]}"; do
  cab=$(make_cabinet "$method")
  rm -rf out-pel out-cx
  "$pel" cab extract "$cab" -o out-pel >/dev/null
  mkdir out-cx && cabextract -q -d out-cx "$cab"
  for f in "${files[@]}"; do
    cmp "src/$f" "out-pel/$f" && cmp "src/$f" "out-cx/$f"
  done
  echo
  echo "== $method: $cab, $(stat -c %s "$cab") bytes for $(cat "${files[@]/#/src/}" | wc -c) bytes;" \
    "both extractions identical to the source"
  python3 "$here/bench/alternate.py" --runs "$runs" --prepare 'rm -rf out-pel out-cx; mkdir out-cx' \
    "pelmarine=$pel cab extract $cab -o out-pel" "cabextract=cabextract -q -d out-cx $cab"
done
rm -rf out-pel out-cx
