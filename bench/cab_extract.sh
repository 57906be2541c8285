#!/usr/bin/env bash
# Whole-process extraction of one 64 MiB MSZIP cabinet: `pelmarine cab extract`
# against `cabextract`, both writing into a fresh folder on the same file
# system, with peak memory from /usr/bin/time -v and timings from hyperfine
# when it is installed (else the best of five runs each).
#
#   bench/cab_extract.sh [PELMARINE] [WORKDIR]
# PELMARINE defaults to build/src/cli/pelmarine; WORKDIR to a new folder in
# $TMPDIR (removed afterwards). Needs gcab and cabextract.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
pel="$(realpath "${1:-$here/build/src/cli/pelmarine}")"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/PELbench.XXXXXX")}"
[ -n "${2:-}" ] || trap 'rm -rf "$work"' EXIT
for tool in gcab cabextract; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
mkdir -p "$work/src"
cd "$work"

# The corpus: text, binaries and already-compressed data, about a third each.
# (head ends the pipes early: their writers' SIGPIPE is expected.)
set +o pipefail
part=$((22 * 1024 * 1024))
{ cat /usr/share/common-licenses/* 2>/dev/null; find /usr/include -type f -name '*.h' -print0 |
  sort -z | xargs -0 cat 2>/dev/null; } | head -c $part >src/text.txt
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +64k -print0 2>/dev/null |
  sort -z | xargs -0 cat 2>/dev/null | head -c $part >src/binaries.bin
{ gzip -9c src/text.txt; head -c $part /dev/urandom; } | head -c $((64 * 1024 * 1024 - 2 * part)) \
  >src/packed.bin
set -o pipefail
(cd src && gcab -c -z ../corpus.cab text.txt binaries.bin packed.bin)
echo "cabinet: $(stat -c %s corpus.cab) bytes for $(cat src/* | wc -c) bytes of data"

extract_pel="rm -rf out-pel && $pel cab extract corpus.cab -o out-pel"
extract_cx="rm -rf out-cx && mkdir out-cx && cabextract -q -d out-cx corpus.cab"
bash -c "$extract_pel" && bash -c "$extract_cx"
for f in text.txt binaries.bin packed.bin; do
  cmp src/$f out-pel/$f && cmp src/$f out-cx/$f
done
echo "both extractions identical to the source"

peak() { /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {print $2+0}'; }
echo "peak memory (KiB): pelmarine $(peak "rm -rf out-pel; exec $pel cab extract corpus.cab -o out-pel")," \
  "cabextract $(peak "rm -rf out-cx; mkdir out-cx; exec cabextract -q -d out-cx corpus.cab")"

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs 7 \
    --prepare 'rm -rf out-pel out-cx' -n pelmarine "$pel cab extract corpus.cab -o out-pel" \
    --prepare 'rm -rf out-pel out-cx' -n cabextract "cabextract -q -d out-cx corpus.cab" 2>&1 |
    grep -v '^ *$'
else
  best() {
    local b=999999
    for _ in 1 2 3 4 5; do
      local s e
      s=$(date +%s%N); bash -c "$1"; e=$(date +%s%N)
      b=$(((e - s) / 1000000 < b ? (e - s) / 1000000 : b))
    done
    echo $b
  }
  echo "best of five (ms): pelmarine $(best "$extract_pel"), cabextract $(best "$extract_cx")"
fi
