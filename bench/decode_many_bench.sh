#!/usr/bin/env bash
# `pelmarine decode --crc` of an archive of many small entries (20,000 by
# default) against `cabextract -d` of one MSZIP cabinet (made by gcab -z) of
# the same files, alternately (bench/alternate.py: median times, ratio, peak
# resident size of each side, the load average seen; the ratio is pelmarine's
# time over cabextract's).
#
#   bench/decode_many_bench.sh [BUILD_DIR] [COUNT]
#
# The files are pieces of 64 bytes to 4 KiB (about 2 KiB on average) of the
# system's C headers, in one folder. BUILD_DIR (default build-bench) is
# configured RelWithDebInfo when new and its `pelmarine` built. RUNS sets the
# number of alternating runs (7).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
count=${2:-20000}
runs=${RUNS:-7}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_GUI=OFF \
    -DPEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target pelmarine >/dev/null
here=$(pwd)
cli=$(realpath "$build/src/cli/pelmarine")
for tool in gcab cabextract /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
key="benchkey"
mkdir "$work/files"
python3 - "$work/files" "$count" <<'PY'
import glob, os, random, sys
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(14)
text = bytearray()
for path in sorted(glob.glob("/usr/include/**/*.h", recursive=True)):
    if len(text) >= 8 << 20:
        break
    try:
        with open(path, "rb") as f:
            text += f.read()
    except OSError:
        pass
for i in range(count):
    size = rng.randint(64, 4096)
    at = rng.randrange(0, len(text) - size)
    with open(os.path.join(out, "f%05d.h" % i), "wb") as f:
        f.write(text[at:at + size])
PY
cd "$work"
"$cli" create -o archive.bin --key "$key" --method mszip files 2>/dev/null
(cd files && gcab -c -z ../files.cab -- *)

ours="$cli decode archive.bin -o pel --key $key --yes --crc --quiet"
theirs="cabextract -q -d peer files.cab"
$ours
$theirs
diff -rq files pel
diff -rq files peer
sync
echo "$count files, $(du -sb files | cut -f1) bytes; archive $(stat -c %s archive.bin) bytes," \
  "cabinet $(stat -c %s files.cab) bytes; both outputs identical"
python3 "$here/bench/alternate.py" --runs "$runs" --prepare 'rm -rf pel peer' \
  "cabextract=$theirs" "pelmarine decode --crc=$ours"
