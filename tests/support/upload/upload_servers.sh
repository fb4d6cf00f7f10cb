#!/usr/bin/env bash
# Starts and stops the upload tests' servers: FTP/FTPS (ftp_server.py on Debian's pyftpdlib) and an
# sshd with its own configuration and generated keys, serving internal-sftp in a test folder. Both
# listen on free 127.0.0.1 ports; the facts the tests need are written to <dir>/servers.json.
#
#   upload_servers.sh start <dir>     (a CTest fixture setup step)
#   upload_servers.sh stop <dir>      (its cleanup step: ends both servers by their process ids)
#
# A start while this folder's servers run and answer keeps them (it is repeated when CTest repeats
# the tests, and must not pull the servers from under tests that still use them); a stop of servers
# that are gone does nothing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
action="${1:?start or stop}"
dir="$(realpath -m "${2:?state folder}")"
python=/usr/bin/python3
sshd=/usr/sbin/sshd

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

listening() {
  "$python" -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null
}

# Running, and not a zombie left for a parent that reaps late.
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [[ "${stat:0:1}" != Z ]]
}

stop_pid_file() {
  local file="$1"
  [[ -f "$file" ]] || return 0
  local pid
  pid="$(cat "$file")"
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      alive "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

start_ftp() {
  mkdir -p "$dir/ftp"
  setsid "$python" "$here/ftp_server.py" --dir "$dir/ftp" </dev/null >"$dir/ftp/server.out" 2>&1 &
  echo $! >"$dir/ftp.pid"
  for _ in $(seq 200); do
    [[ -f "$dir/ftp/ftp.json" ]] && return 0
    kill -0 "$(cat "$dir/ftp.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "the FTP server did not start:" >&2
  cat "$dir/ftp/server.out" >&2
  return 1
}

make_ssh_keys() {
  local keys="$dir/sftp/keys"
  mkdir -p "$keys" "$dir/sftp/root"
  chmod 700 "$keys"
  ssh-keygen -q -t ed25519 -N '' -C upload-test-host -f "$keys/host_key"
  ssh-keygen -q -t ed25519 -N '' -C upload-test-other-host -f "$keys/other_host_key"
  ssh-keygen -q -t ed25519 -N '' -C upload-test-client -f "$keys/client_key"
  ssh-keygen -q -t ed25519 -N '' -C upload-test-wrong -f "$keys/wrong_key"
  cp "$keys/client_key.pub" "$keys/authorized_keys"
}

write_sshd_config() {
  local port="$1" keys="$dir/sftp/keys"
  cat >"$dir/sftp/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $keys/host_key
PidFile none
AuthorizedKeysFile $keys/authorized_keys
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowTcpForwarding no
X11Forwarding no
PrintMotd no
LogLevel VERBOSE
Subsystem sftp internal-sftp
ForceCommand internal-sftp -d $dir/sftp/root
CONFIG
}

start_sshd() {
  make_ssh_keys
  # sshd started as root needs its privilege-separation folder.
  if [[ "$(id -u)" == 0 && ! -d /run/sshd ]]; then
    mkdir -p /run/sshd
    chmod 755 /run/sshd
  fi
  for _ in 1 2 3 4 5; do
    local port
    port="$(free_port)"
    write_sshd_config "$port"
    setsid "$sshd" -D -e -f "$dir/sftp/sshd_config" </dev/null >"$dir/sftp/server.out" 2>&1 &
    echo $! >"$dir/sshd.pid"
    for _ in $(seq 100); do
      if listening "$port"; then
        echo "$port" >"$dir/sftp/port"
        return 0
      fi
      kill -0 "$(cat "$dir/sshd.pid")" 2>/dev/null || break
      sleep 0.1
    done
    stop_pid_file "$dir/sshd.pid"
  done
  echo "sshd did not start:" >&2
  cat "$dir/sftp/server.out" >&2
  return 1
}

write_facts() {
  "$python" - "$dir" "$(id -un)" <<'PY'
import json, os, sys
folder, user = sys.argv[1], sys.argv[2]
keys = os.path.join(folder, 'sftp', 'keys')
facts = {
    'ftp': json.load(open(os.path.join(folder, 'ftp', 'ftp.json'), encoding='utf-8')),
    'sftp': {
        'port': int(open(os.path.join(folder, 'sftp', 'port')).read()),
        'root': os.path.join(folder, 'sftp', 'root'),
        'user': user,
        'clientKey': os.path.join(keys, 'client_key'),
        'wrongKey': os.path.join(keys, 'wrong_key'),
        'hostPublicKey': open(os.path.join(keys, 'host_key.pub')).read().split(' ')[0:2],
        'otherHostPublicKey': open(os.path.join(keys, 'other_host_key.pub')).read().split(' ')[0:2],
    },
    'pids': [int(open(os.path.join(folder, name)).read()) for name in ('ftp.pid', 'sshd.pid')],
}
with open(os.path.join(folder, 'servers.json.tmp'), 'w', encoding='utf-8') as out:
    json.dump(facts, out, sort_keys=True, indent=1)
os.rename(os.path.join(folder, 'servers.json.tmp'), os.path.join(folder, 'servers.json'))
PY
}

# This folder's servers, started by this script, still running and listening on their ports.
running() {
  [[ -f "$dir/servers.json" && -f "$dir/ftp.pid" && -f "$dir/sshd.pid" ]] || return 1
  local ftp_pid sshd_pid
  ftp_pid="$(cat "$dir/ftp.pid")"
  sshd_pid="$(cat "$dir/sshd.pid")"
  alive "$ftp_pid" && alive "$sshd_pid" || return 1
  tr '\0' ' ' <"/proc/$ftp_pid/cmdline" | grep -qF -- "--dir $dir/ftp" || return 1
  tr '\0' ' ' <"/proc/$sshd_pid/cmdline" | grep -qF -- "$dir/sftp/sshd_config" || return 1
  local port
  for port in $("$python" -c 'import json, sys
facts = json.load(open(sys.argv[1]))
print(facts["ftp"]["ftp"], facts["ftp"]["ftpsExplicit"], facts["ftp"]["ftpsImplicit"], facts["sftp"]["port"])' \
    "$dir/servers.json"); do
    listening "$port" || return 1
  done
}

case "$action" in
  start)
    running && exit 0
    [[ -d "$dir" ]] && "$0" stop "$dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    start_ftp
    start_sshd
    write_facts
    ;;
  stop)
    pids="$(cat "$dir/ftp.pid" "$dir/sshd.pid" 2>/dev/null || true)"
    stop_pid_file "$dir/ftp.pid"
    stop_pid_file "$dir/sshd.pid"
    rm -f "$dir/servers.json"
    for pid in $pids; do
      if alive "$pid"; then
        echo "server process $pid is still running" >&2
        exit 1
      fi
    done
    ;;
  *)
    echo "usage: $0 start|stop <dir>" >&2
    exit 2
    ;;
esac
