#!/usr/bin/env bash
# Installs what the build, the tests, the dialog program and the checks of
# scripts/check.sh need (Debian 12): clang with its libFuzzer runtime
# (libclang-rt-14-dev), clang-format, Google Benchmark and libdeflate for the
# benchmarks, python3 for the include check.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libcli11-dev zlib1g-dev libssl-dev
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk gcab cabextract xvfb xauth
  groff-base lintian desktop-file-utils appstream dpkg-dev bash-completion
  clang clang-format libclang-rt-14-dev libbenchmark-dev libdeflate-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
