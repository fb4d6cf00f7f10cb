#!/bin/sh
# Installs the pinned client packages into $2 (a build folder) from the package files in $1, unless the
# same lockfile is already installed there. Run under a lock: tests call it in parallel.
set -eu
source=$1
target=$2
cd "$target"
if cmp -s package-lock.json "$source/package-lock.json" && [ -d node_modules/@modelcontextprotocol/sdk ]; then
  exit 0
fi
cp "$source/package.json" "$source/package-lock.json" .
npm_config_cache="$target/.npm-cache" npm ci --no-audit --no-fund --loglevel=error >npm-ci.log 2>&1
