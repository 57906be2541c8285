#!/usr/bin/env bash
# Sets up, builds, packs examples/ into a sample archive and decodes it into a
# fresh folder, showing the progress lines.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${PEL_BUILD_DIR:-build}
scripts/build.sh "$build"
cli=$build/src/cli/pelmarine
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarine-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "== pelmarine create -o $work/sample.bin --key demo --hint \"the word demo\" examples/"
"$cli" create -o "$work/sample.bin" --key demo --hint "the word demo" examples/
echo
echo "== pelmarine info $work/sample.bin"
"$cli" info "$work/sample.bin"
echo
echo "== pelmarine decode $work/sample.bin -o $work/out --key demo"
"$cli" decode "$work/sample.bin" -o "$work/out" --key demo
echo
echo "== files decoded into $work/out"
(cd "$work/out" && find . -type f | sort)
diff -r examples "$work/out" && echo "== identical to examples/"
