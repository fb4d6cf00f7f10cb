#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" >&2
build=${TAVIMOND_BUILD_DIR:-$root/build}
program="$build/src/app/tavimond"
if [[ ! -x "$program" ]]; then
  echo "The build in $build did not produce $program." >&2
  exit 1
fi
exec "$program" "$@"
