#!/usr/bin/env bash
# Times the testing of a multi-MiB LZX cabinet (window 2^21, E8 translation
# on) by our cabinet engine and by `cabextract -t`, side by side in one run,
# and reports the ratio and the peak resident memory of each.
#
# The cabinet is made by the test encoder (bench/lzx_bench --write-cabinet)
# from about 10 MiB of ordinary files: C++ headers (text) and two shared
# libraries (x86 code full of E8 calls). Ours is `pelmarine cab test` when the
# CLI has it, otherwise `lzx_bench --test`, which walks the cabinet with the
# same engine and decoder and writes nothing.
#
# Usage: bench/lzx_bench.sh [build-dir]   (configured with -DPEL_BUILD_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lzx-bench}
runs=${RUNS:-20}
cmake --build "$build" -j2 --target lzx_bench pelmarine > /dev/null
bench="$build/bench/lzx_bench"
cli="$build/src/cli/pelmarine"
work="$build/lzxdata"
mkdir -p "$work"

cab="$work/bench21.cab"
if [ ! -s "$cab" ]; then
  cat /usr/include/c++/*/bits/*.h | head -c 6000000 > "$work/headers.txt"
  inputs=("$work/headers.txt")
  for lib in /usr/lib/x86_64-linux-gnu/libcrypto.so.3 /usr/lib/x86_64-linux-gnu/libstdc++.so.6; do
    [ -r "$lib" ] && cp -L "$lib" "$work/" && inputs+=("$work/$(basename "$lib")")
  done
  "$bench" --write-cabinet "$cab" "${inputs[@]}"
fi
cabextract -t -q "$cab" > /dev/null || { echo "cabextract refuses $cab" >&2; exit 1; }

if "$cli" cab test --help > /dev/null 2>&1; then
  ours="$cli cab test $cab"
else
  echo "note: '$cli cab test' is not available; timing '$bench --test' (same engine and decoder)"
  ours="$bench --test $cab"
fi
theirs="cabextract -t -q $cab"
$ours > /dev/null || { echo "our test of $cab failed" >&2; exit 1; }

echo "cabinet: $cab ($(stat -c %s "$cab") bytes)"
hyperfine -N -w 3 -r "$runs" --export-json "$work/lzx_bench.json" "$ours" "$theirs"

python3 - "$work/lzx_bench.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0], r[1]
print(f"wall mean: ours {ours['mean']*1e3:.1f} ms, cabextract {theirs['mean']*1e3:.1f} ms, "
      f"ratio {theirs['mean']/ours['mean']:.2f}x")
print(f"wall median: ratio {theirs['median']/ours['median']:.2f}x; "
      f"user CPU mean: ours {ours['user']*1e3:.1f} ms, cabextract {theirs['user']*1e3:.1f} ms, "
      f"ratio {theirs['user']/max(ours['user'],1e-9):.2f}x")
PY

peak() {
  local best=0 kb
  for _ in 1 2 3; do
    kb=$( { /usr/bin/time -f %M "$@" > /dev/null; } 2>&1 | tail -1)
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$best"
}
echo "peak RSS: ours $(peak $ours) KiB, cabextract $(peak $theirs) KiB"
