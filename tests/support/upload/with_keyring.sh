#!/usr/bin/env bash
# Runs a program against a keyring of its own: a private session bus (dbus-run-session) with
# gnome-keyring-daemon on it, unlocked with a throwaway password given on standard input, its home
# and data folders in a temporary folder that is removed afterwards.
#   with_keyring.sh <program> [args...]
set -euo pipefail

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/runtime"
chmod 0700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

inner='
set -euo pipefail
# --unlock reads the new login keyring password from standard input; the daemon forks and stays.
printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
'
exec dbus-run-session -- bash -c "$inner" keyring "$@"
