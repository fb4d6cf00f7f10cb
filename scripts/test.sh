#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
#   0. the formatting check;
#   1. the whole build and the fuzz targets' build, every test through CTest;
#   2. the photo and image tests again in a build under AddressSanitizer (damaged files meet our parsers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Every C++ source in the project's one style (.clang-format).
"$root/scripts/format.sh" --check
"$root/scripts/build.sh"
# The fuzz targets must keep building: clang, every library instrumented, in build-fuzz/ (nothing runs).
FUZZ_JOBS=$(nproc) "$root/scripts/fuzz.sh" --build
build=${TAVIMOND_BUILD_DIR:-$root/build}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

asan=${TAVIMOND_ASAN_BUILD_DIR:-$root/build-asan}
TAVIMOND_BUILD_DIR=$asan TAVIMOND_BUILD_TARGETS=tavimond_photo_tests "$root/scripts/build.sh" \
  -DTAVIMOND_SANITIZE=address -DTAVIMOND_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$asan" --output-on-failure --parallel "$(nproc)" --timeout 900 --label-regex "^sanitized$"
