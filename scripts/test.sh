#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
# The fuzz targets must keep building: clang, every library instrumented, in build-fuzz/ (nothing runs).
FUZZ_JOBS=$(nproc) "$root/scripts/fuzz.sh" --build
build=${TAVIMOND_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
