#!/usr/bin/env bash
# Quantum side by side: `pelmarine cab test` against `cabextract -t` on one
# multi-MiB Quantum cabinet, then the decoder's own throughput.
#
# The cabinet is made by quantum_bench --make-cabinet (the project's test
# encoder: hash-chain LZ77 and the adaptive arithmetic coder) from real files
# of this machine: a shared library and the C headers, about 8 MiB, window
# 2^21 unless QTM_BENCH_EXPONENT says otherwise. QTM_BENCH_INPUTS (files,
# space-separated) replaces the inputs; QTM_BENCH_RUNS the run count (7).
#
# Each program runs alternately; the report gives the best and the median of
# CPU time (user + system) and of wall time, their ratios (cabextract over
# pelmarine: above 1 means pelmarine is faster) and the peak resident size.
# cabextract -t also computes an MD5 of every member; pelmarine cab test
# decodes and checks block checksums only. On a loaded machine trust CPU time
# over wall time.
#
# Usage: bench/quantum_bench.sh [build-dir]   (default build-qtm-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-qtm-bench}
runs=${QTM_BENCH_RUNS:-7}
exponent=${QTM_BENCH_EXPONENT:-21}
work=$(mktemp -d "${TMPDIR:-/tmp}/PELqtmbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

command -v cabextract >/dev/null || { echo "cabextract is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for peak memory" >&2; exit 1; }

cmake -S . -B "$build" -DPEL_BUILD_BENCH=ON -DPEL_BUILD_TESTS=OFF -DPEL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target quantum_bench pelmarine >/dev/null
pel="$build/src/cli/pelmarine"
tool="$build/bench/quantum_bench"

if [ -n "${QTM_BENCH_INPUTS:-}" ]; then
  read -r -a inputs <<<"$QTM_BENCH_INPUTS"
else
  lib=$(ls /usr/lib/x86_64-linux-gnu/libcrypto.so.3 /usr/lib/*/libcrypto.so.* 2>/dev/null | head -1)
  cat /usr/include/*.h >"$work/headers.txt"
  inputs=("$lib" "$work/headers.txt")
fi
cab="$work/bench_w$exponent.cab"
"$tool" --make-cabinet "$cab" "$exponent" "${inputs[@]}"

"$pel" cab test "$cab" >/dev/null || { echo "pelmarine cab test failed" >&2; exit 1; }
cabextract -q -t "$cab" >/dev/null || { echo "cabextract -t failed" >&2; exit 1; }

: >"$work/pel.times"
: >"$work/cabx.times"
# Times in milliseconds from the shell's own timer; peak memory from
# /usr/bin/time, one run each.
TIMEFORMAT='%3R %3U %3S'
for ((i = 0; i < runs; i++)); do
  { time "$pel" cab test "$cab" >/dev/null 2>&1; } 2>>"$work/pel.times"
  { time cabextract -q -t "$cab" >/dev/null 2>&1; } 2>>"$work/cabx.times"
done
prss=$(/usr/bin/time -f "%M" "$pel" cab test "$cab" 2>&1 >/dev/null | tail -1)
crss=$(/usr/bin/time -f "%M" cabextract -q -t "$cab" 2>&1 >/dev/null | tail -1)

summary() {  # file -> "bestcpu medcpu bestwall medwall"
  awk '{ printf "%.3f %.3f\n", $2 + $3, $1 }' "$1" | sort -n >"$1.cpu"
  awk '{ print $2 }' "$1.cpu" | sort -n >"$1.wall"
  n=$(wc -l <"$1.cpu")
  mid=$(((n + 1) / 2))
  bestcpu=$(head -1 "$1.cpu" | cut -d' ' -f1)
  medcpu=$(sed -n "${mid}p" "$1.cpu" | cut -d' ' -f1)
  bestwall=$(head -1 "$1.wall")
  medwall=$(sed -n "${mid}p" "$1.wall")
  echo "$bestcpu $medcpu $bestwall $medwall"
}
read -r pcpu pmcpu pwall pmwall <<<"$(summary "$work/pel.times")"
read -r ccpu cmcpu cwall cmwall <<<"$(summary "$work/cabx.times")"
size=$(stat -c %s "$cab")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo
echo "Quantum cabinet: $size bytes, window 2^$exponent, $runs runs each"
printf "%-22s %10s %10s %10s %10s %12s\n" "" "best cpu" "med cpu" "best wall" "med wall" "peak rss"
printf "%-22s %9ss %9ss %9ss %9ss %9s KiB\n" "pelmarine cab test" "$pcpu" "$pmcpu" "$pwall" "$pmwall" "$prss"
printf "%-22s %9ss %9ss %9ss %9ss %9s KiB\n" "cabextract -t" "$ccpu" "$cmcpu" "$cwall" "$cmwall" "$crss"
echo "ratio cabextract/pelmarine: cpu best $(ratio "$ccpu" "$pcpu"), cpu median $(ratio "$cmcpu" "$pmcpu"), wall best $(ratio "$cwall" "$pwall"), wall median $(ratio "$cmwall" "$pmwall")"
echo

PEL_QTM_BENCH_CAB="$cab" "$tool" --benchmark_min_time=0.5
