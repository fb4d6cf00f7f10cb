#!/usr/bin/env bash
# Configures and builds the project into build/ (or $TAVIMOND_BUILD_DIR). In CI, warnings are errors.
# Arguments go to the configure step (-DNAME=VALUE); TAVIMOND_BUILD_TARGETS names targets to build
# instead of all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMOND_BUILD_DIR:-$root/build}
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON

targets=()
for t in ${TAVIMOND_BUILD_TARGETS:-}; do targets+=(--target "$t"); done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths below the checkout count as relative, and the build folder's own path is left out of the hash
# (ccache adds it with debug information), so that another clone of the project hits the same cache.
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DTAVIMOND_WERROR=$werror "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
