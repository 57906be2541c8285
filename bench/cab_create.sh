#!/usr/bin/env bash
# Cabinet making side by side: `pelmarine cab create` with every method and
# level against `gcab -c -z` (MSZIP) on one 100 MiB corpus, with the size,
# wall and user time of each, their ratios to gcab's, and the size that
# `xz -6` reaches as the reference a user would compare with. Every cabinet
# we make is checked with `cabextract -t` (not timed).
#
#   bench/cab_create.sh [PELMARINE] [WORKDIR]
# PELMARINE defaults to build/src/cli/pelmarine (an optimised build);
# WORKDIR to a new folder in $TMPDIR (removed afterwards). Needs gcab,
# cabextract, xz and /usr/bin/time. LEVELS=quick runs only the defaults.
#
# The corpus is made like the other cabinet benchmarks': text (licences and
# C headers) and binaries (programs and libraries), half each. Already
# compressed data is left out: no method gains anything on it, so it would
# only pull every ratio towards 1 alike. PACKED=1 puts a third of it back
# (gzip output and random bytes) for that view.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
pel="$(realpath "${1:-$here/build/src/cli/pelmarine}")"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/PELcreate.XXXXXX")}"
[ -n "${2:-}" ] || trap 'rm -rf "$work"' EXIT
for tool in gcab cabextract xz /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
mkdir -p "$work/src"
cd "$work"

total=$((100 * 1024 * 1024))
set +o pipefail
if [ "${PACKED:-0}" = 1 ]; then part=$((total / 3)); else part=$((total / 2)); fi
{ cat /usr/share/common-licenses/* 2>/dev/null; find /usr/include -type f -name '*.h' -print0 |
  sort -z | xargs -0 cat 2>/dev/null; } | head -c $part >src/text.txt
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +64k -print0 2>/dev/null |
  sort -z | xargs -0 cat 2>/dev/null | head -c $part >src/binaries.bin
if [ "${PACKED:-0}" = 1 ]; then
  { gzip -9c src/text.txt; head -c $part /dev/urandom; } | head -c $((total - 2 * part)) \
    >src/packed.bin
fi
set -o pipefail
files=$(cd src && echo *)
bytes=$(cat src/* | wc -c)
echo "corpus: $bytes bytes ($(cd src && for f in $files; do printf '%s %s; ' "$f" "$(stat -c %s "$f")"; done))"

# run NAME OUTPUT COMMAND...: times the command in src/, prints a line.
gcab_size=0
gcab_time=0
run() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  (cd src && /usr/bin/time -f "%e %U %M" -o ../time "$@") >/dev/null 2>&1 ||
    { echo "$name: failed" >&2; exit 1; }
  read -r wall user rss <time
  local size
  size=$(stat -c %s "$out")
  if [ "$gcab_size" = 0 ]; then
    gcab_size=$size
    gcab_time=$wall
  fi
  awk -v n="$name" -v s="$size" -v w="$wall" -v u="$user" -v r="$rss" -v gs="$gcab_size" \
    -v gt="$gcab_time" -v b="$bytes" 'BEGIN {
      printf "%-22s %11d bytes  %6.3f of input  %5.3fx gcab size  %7.2f s wall  %7.2f s user  %5.2fx gcab time  %7d KiB\n",
        n, s, s / b, s / gs, w, u, w / gt, r }'
}

check() {
  cabextract -q -t "$1" >/dev/null || { echo "cabextract refuses $1" >&2; exit 1; }
}

printf '%-22s %11s\n' method size
run "gcab -c -z (MSZIP)" "$work/gcab.cab" gcab -c -z "$work/gcab.cab" $files
run "ours mszip" "$work/mszip.cab" "$pel" cab create "$work/mszip.cab" -m mszip $files
check "$work/mszip.cab"
if [ "${LEVELS:-all}" = quick ]; then lzx_levels="2"; q_levels="4 7"; else
  lzx_levels="1 2 3"; q_levels="1 2 3 4 5 6 7"; fi
for l in $lzx_levels; do
  run "ours lzx:21 level $l" "$work/lzx$l.cab" \
    "$pel" cab create "$work/lzx$l.cab" -m lzx:21 --lzx-level "$l" $files
  check "$work/lzx$l.cab"
done
for l in $q_levels; do
  run "ours quantum:$l:21" "$work/q$l.cab" "$pel" cab create "$work/q$l.cab" -m "quantum:$l:21" $files
  check "$work/q$l.cab"
done
(cd src && /usr/bin/time -f "%e %U %M" -o ../time sh -c "cat $files | xz -6 -T1 >../all.xz")
read -r wall user rss <time
awk -v s="$(stat -c %s all.xz)" -v w="$wall" -v u="$user" -v gs="$gcab_size" -v gt="$gcab_time" \
  -v b="$bytes" 'BEGIN { printf "%-22s %11d bytes  %6.3f of input  %5.3fx gcab size  %7.2f s wall  %7.2f s user  %5.2fx gcab time\n",
  "xz -6 (reference)", s, s / b, s / gs, w, u, w / gt }'
