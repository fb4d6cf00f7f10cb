#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those whose name matches the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" >&2
build=${TAVIMOND_BUILD_DIR:-$root/build}
filter=${1:-}
for program in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  [[ -z "$filter" || "$(basename "$program")" == *"$filter"* ]] || continue
  echo "== $(basename "$program")"
  "$program" "${@:2}"
done
