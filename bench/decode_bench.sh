#!/usr/bin/env bash
# `pelmarine decode --crc` of a one-entry MSZIP archive (100 MiB of data by
# default) against the same work done by hand with the peers: `openssl enc -d
# -cast5-cbc` of the archive's data stream to a cabinet file, then
# `cabextract -d` of that cabinet. Both sides run alternately
# (bench/alternate.py: median times, ratio, peak resident size of each side,
# the load average seen).
#
#   bench/decode_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR (default build-bench) is configured RelWithDebInfo when new and
# its `pelmarine` built. The data stream is cut out of the archive, and the
# key and chaining value worked out, before any clock starts, so the peers are
# not charged for finding them. RUNS sets the number of alternating runs (7).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mib=${2:-100}
runs=${RUNS:-7}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_GUI=OFF \
    -DPEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target pelmarine >/dev/null
here=$(pwd)
cli=$(realpath "$build/src/cli/pelmarine")
for tool in openssl cabextract /usr/bin/time md5sum od python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
key="benchkey"

# Text-like data (base64 of random bytes): MSZIP packs it to about 3/4.
head -c $((mib * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 >"$work/data.txt"
"$cli" create -o "$work/archive.bin" --key "$key" --method mszip "$work/data.txt" 2>/dev/null

# The peers' inputs: the data stream of the (single) volume, the key (MD5 of
# the key text and the salt) and the chaining value before the data, which is
# the enciphered key-check block.
size=$(stat -c %s "$work/archive.bin")
u32() { od -An -tu4 -j "$1" -N4 "$work/archive.bin" | tr -d ' '; }
dataOffset=$(u32 $((size - 10)))
payloadOffset=$(u32 $((size - 4)))
hexkey=$(printf '%s' "${key}Quorvalen" | md5sum | cut -c1-32)
iv=$(od -An -tx1 -j $((payloadOffset + 4)) -N8 "$work/archive.bin" | tr -d ' \n')
dd if="$work/archive.bin" of="$work/stream.enc" bs=1M iflag=skip_bytes,count_bytes \
  skip="$dataOffset" count=$((size - 16 - dataOffset)) status=none

cd "$work"
ours="$cli decode archive.bin -o pel --key $key --yes --crc --quiet"
peers="openssl enc -d -cast5-cbc -provider legacy -provider default -K $hexkey -iv $iv -nopad \
-in stream.enc -out stream.cab && cabextract -q -d peer stream.cab 2>/dev/null"
$ours
sh -c "$peers"
cmp data.txt pel/data.txt
cmp data.txt peer/Pelmarine_Press_Temp.tmp
sync
echo "data: ${mib} MiB in one entry, archive: $((size / 1048576)) MiB; both outputs identical"
python3 "$here/bench/alternate.py" --runs "$runs" --prepare 'rm -rf pel peer stream.cab' \
  "pelmarine decode --crc=$ours" "openssl + cabextract=$peers"
