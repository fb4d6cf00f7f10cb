#!/usr/bin/env bash
# Builds a libFuzzer target with clang (address and undefined-behaviour sanitizers) and runs it for a
# bounded time. Usage: scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer flags]
# Targets: safetensors (the weight-file header parser), heic (the HEIC box parser and XMP editor).
# Findings land in build-fuzz/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
out=$root/build-fuzz/$target
mkdir -p "$out/corpus"

case "$target" in
  safetensors)
    sources=("$root/fuzz/vlm/safetensors_fuzz.cpp" "$root/src/vlm/weights/safetensors.cpp" "$root/src/vlm/weights/mapped_file.cpp")
    seeds=$root/fuzz/vlm/safetensors_seeds
    dict=$root/fuzz/vlm/safetensors.dict
    ;;
  heic)
    sources=("$root/fuzz/heic_fuzz.cpp" "$root/src/core/photo/heic/box_io.cpp" "$root/src/core/photo/heic/heic_file.cpp"
             "$root/src/core/photo/heic/heic_xmp_writer.cpp")
    seeds=$root/fuzz/corpus/heic
    dict=""
    ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "${sources[@]}" -o "$out/fuzzer"

cd "$out"
./fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 -artifact_prefix="$out/" ${dict:+-dict="$dict"} "${@:3}" \
  corpus "$seeds"
