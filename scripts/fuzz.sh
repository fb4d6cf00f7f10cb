#!/usr/bin/env bash
# Builds a libFuzzer target with clang (address and undefined-behaviour sanitizers) and runs it for a
# bounded time. Usage: scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer flags]
# Targets: safetensors (the weight-file header parser), heic (the HEIC box parser and XMP editor),
# mcp (the assistant server's line handling, with the core libraries it calls).
# Findings land in build-fuzz/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
out=$root/build-fuzz/$target
mkdir -p "$out/corpus"

extra=()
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
  mcp)
    mapfile -t sources < <(find "$root"/src/core/{mcp,json,text,keywords,export,photo,image,places,fs,base} -name '*.cpp')
    sources+=("$root/fuzz/mcp_fuzz.cpp")
    seeds=$root/fuzz/mcp_seeds
    dict=""
    mkdir -p "$out/generated/core"
    printf '%s\n' '#pragma once' 'namespace tavimond::build {' 'inline constexpr const char* bundleIdentifier = "fuzz";' \
      'inline constexpr const char* version = "1.0";' 'inline constexpr const char* buildResourceDir = "";' '}' \
      >"$out/generated/core/build_config.hpp"
    extra=(-I"$out/generated" $(pkg-config --cflags --libs icu-uc icu-i18n exiv2 vips-cpp lcms2 libheif zlib))
    ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "${sources[@]}" "${extra[@]}" -o "$out/fuzzer"

cd "$out"
./fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 -artifact_prefix="$out/" ${dict:+-dict="$dict"} "${@:3}" \
  corpus "$seeds"
