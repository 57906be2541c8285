#!/usr/bin/env bash
# Decodes a 256 MiB single-file MSZIP archive end to end with `pelmarine
# decode`, and does the same work by hand with the peers in the same run:
# `openssl enc -d -cast5-cbc` of the archive's data stream to a cabinet file,
# then `cabextract` of that cabinet. Prints the times, the ratio and the peak
# memory of `pelmarine decode`.
#
#   bench/decode_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR (default build-bench) is configured RelWithDebInfo and its
# `pelmarine` built. The data stream is cut out of the archive before the
# peers' clock starts, so the peers are not charged for finding it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mib=${2:-256}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target pelmarine >/dev/null
cli=$(realpath "$build/src/cli/pelmarine")
for tool in openssl cabextract /usr/bin/time md5sum od; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
key="bench key"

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

sync
# Elapsed seconds, peak resident KiB, and CPU seconds (user + system): on a
# busy machine the CPU time is the steadier measure.
clock() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@"
  read -r e m u s <"$work/time"
  echo "$e $m $(echo "$u + $s" | bc -l)"
}

echo "data: ${mib} MiB, archive: $((size / 1048576)) MiB"
read -r tPel mPel cPel < <(clock "$cli" decode "$work/archive.bin" -o "$work/pel" --key "$key" --yes --no-crc --quiet)
read -r tPelCrc mPelCrc cPelCrc < <(clock "$cli" decode "$work/archive.bin" -o "$work/pelcrc" --key "$key" --yes --crc --quiet)
read -r tSsl _ cSsl < <(clock openssl enc -d -cast5-cbc -provider legacy -provider default -K "$hexkey" -iv "$iv" \
  -nopad -in "$work/stream.enc" -out "$work/stream.cab")
read -r tCab _ cCab < <(clock cabextract -q -d "$work/peer" "$work/stream.cab")

cmp "$work/data.txt" "$work/pel/data.txt"
cmp "$work/data.txt" "$work/pelcrc/data.txt"
cmp "$work/data.txt" "$work/peer/Pelmarine_Press_Temp.tmp"

peers=$(echo "$tSsl + $tCab" | bc -l)
peersCpu=$(echo "$cSsl + $cCab" | bc -l)
row() { printf '%-28s %6.2f s elapsed %6.2f s cpu%s\n' "$1" "$2" "$3" "$4"; }
row "pelmarine decode --no-crc" "$tPel" "$cPel" "$(printf '  peak %.1f MiB' "$(echo "$mPel / 1024" | bc -l)")"
row "pelmarine decode (crc pass)" "$tPelCrc" "$cPelCrc" "$(printf '  peak %.1f MiB' "$(echo "$mPelCrc / 1024" | bc -l)")"
row "openssl enc -d -cast5-cbc" "$tSsl" "$cSsl" ""
row "cabextract" "$tCab" "$cCab" ""
row "peers together" "$peers" "$peersCpu" ""
printf 'ratio peers / pelmarine, elapsed: %.2fx (--no-crc), %.2fx (with the crc pass)\n' \
  "$(echo "$peers / $tPel" | bc -l)" "$(echo "$peers / $tPelCrc" | bc -l)"
printf 'ratio peers / pelmarine, cpu:     %.2fx (--no-crc), %.2fx (with the crc pass)\n' \
  "$(echo "$peersCpu / $cPel" | bc -l)" "$(echo "$peersCpu / $cPelCrc" | bc -l)"
