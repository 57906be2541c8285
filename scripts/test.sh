#!/usr/bin/env bash
# Installs what is missing, runs the checks of scripts/check.sh (formatting,
# include edges, a clang -Werror build of everything, fuzz smoke runs), then
# builds and runs every test: once in an optimised build (which is also
# installed and packaged, as for /usr), once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check.sh
scripts/build.sh build -DCMAKE_INSTALL_PREFIX=/usr
(cd build && ctest --output-on-failure -j2)
scripts/build.sh build-asan -DPEL_SANITIZE=ON -DPEL_BUILD_GUI=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2)
