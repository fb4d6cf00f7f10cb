#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers, every library
# instrumented) in build-fuzz/ and runs one for a bounded time.
#
#   scripts/fuzz.sh                          lists the targets (every fuzz/<name>_fuzz.cpp)
#   scripts/fuzz.sh --build                  builds them all and runs nothing
#   scripts/fuzz.sh TARGET [SECONDS] [...]   runs TARGET (default 60 s); extra arguments go to libFuzzer
#   scripts/fuzz.sh --merge TARGET           folds the run's finds into the kept corpus, minimised
#
# The kept corpus of a target is fuzz/corpus/TARGET/ (small, checked in); a run adds what it finds
# to build-fuzz/TARGET/corpus/ and writes crashes and timeouts there too. fuzz/TARGET.dict, when
# present, is the target's dictionary. One process; set FUZZ_NICE to change the niceness.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIMOND_FUZZ_BUILD_DIR:-$root/build-fuzz}

export CCACHE_BASEDIR=$root
configure() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTAVIMOND_FUZZ=ON -DTAVIMOND_BUILD_TESTS=OFF \
    -DTAVIMOND_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
}

targets() { cat "$build/fuzz/fuzz_targets.txt"; }

build_targets() {
  local list=()
  for name in "$@"; do list+=("fuzz_$name"); done
  cmake --build "$build" --parallel "${FUZZ_JOBS:-3}" --target "${list[@]}"
}

# Several runs may start at once: they configure and build the folder one at a time.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
configure
case "${1:-}" in
  "")
    targets
    exit 0
    ;;
  --build)
    mapfile -t all < <(targets)
    build_targets "${all[@]}"
    exit 0
    ;;
  --merge)
    target=${2:?usage: scripts/fuzz.sh --merge TARGET}
    build_targets "$target"
    kept=$root/fuzz/corpus/$target
    mkdir -p "$kept" "$build/$target/corpus"
    # Edges only, not hit counts: a corpus that reaches every edge in a few hundred files.
    VIPS_WARNING=0 nice -n "${FUZZ_NICE:-10}" "$build/fuzz/fuzz_$target" -merge=1 -use_counters=0 -max_len=65536 \
      "$kept" "$build/$target/corpus"
    exit 0
    ;;
esac

target=$1
seconds=${2:-60}
if ! targets | grep -qx "$target"; then
  echo "unknown fuzz target: $target (known: $(targets | tr '\n' ' '))" >&2
  exit 2
fi
build_targets "$target"
flock -u 9
out=$build/$target
mkdir -p "$out/corpus" "$root/fuzz/corpus/$target"
flags=()
[[ -f $root/fuzz/$target.dict ]] && flags+=(-dict="$root/fuzz/$target.dict")
cd "$out"
nice -n "${FUZZ_NICE:-10}" "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "${flags[@]}" "${@:3}" \
  corpus "$root/fuzz/corpus/$target"
