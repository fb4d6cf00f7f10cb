#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" >&2
build=${TAVIMOND_BUILD_DIR:-$root/build}
if [[ -x "$build/src/app/tavimond" ]]; then
  exec "$build/src/app/tavimond" "$@"
fi
echo "Built the libraries and tests in $build. The tavimond program itself is not part of this build yet." >&2
