#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing. Idempotent, and quick
# when everything is present. Needs root (or sudo) only when something is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t lines < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for line in "${lines[@]}"; do
  pkg=${line%%[[:space:]]*}
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] && continue
  # "pkg command=NAME": a command that is already there from another package will do (npm comes
  # inside another vendor's nodejs package, which conflicts with Debian's npm).
  if [[ "$line" =~ command=([^[:space:]]+) ]] && command -v "${BASH_REMATCH[1]}" >/dev/null; then continue; fi
  missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
