#!/usr/bin/env bash
# Starts (or stops) a throwaway PostgreSQL cluster for the integration tests, without systemd.
#
#     start-postgres.sh STATE_DIR          start it when it is not running; prints on stdout
#                                          VEILBROOK_PG_HOST=<socket dir> and VEILBROOK_PG_PORT=<port>
#     start-postgres.sh STATE_DIR stop     stop it when it is running
#
# The cluster lives in STATE_DIR/postgres: its data, its log and the directory of its unix
# socket. It listens on that socket only, trusts every local connection and runs without fsync:
# it holds nothing but test data. PostgreSQL refuses to run as root, so as root the server runs
# as the postgres user; otherwise as the calling user. The superuser is named postgres.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != stop ]; }; then
  echo "usage: $0 STATE_DIR [stop]" >&2
  exit 2
fi

PORT=54329
mkdir -p "$1"
STATE_DIR=$(cd "$1" && pwd -P)
CLUSTER_DIR=$STATE_DIR/postgres
DATA_DIR=$CLUSTER_DIR/data
SOCKET_DIR=$CLUSTER_DIR/socket
LOG_FILE=$CLUSTER_DIR/server.log

find_bindir() {
  local dir
  for dir in /usr/lib/postgresql/15/bin $(printf "%s\n" /usr/lib/postgresql/*/bin | sort -V -r); do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then
      echo "$dir"
      return 0
    fi
  done
  if command -v pg_ctl >/dev/null 2>&1 && command -v initdb >/dev/null 2>&1; then
    dirname "$(command -v pg_ctl)"
    return 0
  fi
  echo "PostgreSQL server binaries not found (install the postgresql package)" >&2
  return 1
}
BIN_DIR=$(find_bindir)

if [ "$(id -u)" -eq 0 ]; then
  as_server() { runuser -u postgres -- "$@"; }
else
  as_server() { "$@"; }
fi

is_running() {
  [ -f "$DATA_DIR/PG_VERSION" ] && as_server "$BIN_DIR/pg_ctl" -D "$DATA_DIR" status >/dev/null 2>&1
}

if [ "${2:-}" = stop ]; then
  if is_running; then
    as_server "$BIN_DIR/pg_ctl" -D "$DATA_DIR" -m fast -w stop >&2
  fi
  exit 0
fi

if ! is_running; then
  mkdir -p "$CLUSTER_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$CLUSTER_DIR"
    chmod 0700 "$CLUSTER_DIR"
    if ! runuser -u postgres -- test -w "$CLUSTER_DIR"; then
      echo "the postgres user cannot reach $CLUSTER_DIR; choose a STATE_DIR whose parents it may enter" >&2
      exit 1
    fi
  fi
  as_server mkdir -p "$SOCKET_DIR"

  if [ ! -f "$DATA_DIR/PG_VERSION" ]; then
    rm -rf "$DATA_DIR"
    as_server "$BIN_DIR/initdb" -D "$DATA_DIR" -U postgres --auth=trust --encoding=UTF8 --no-locale --no-sync >&2
    as_server tee -a "$DATA_DIR/postgresql.conf" >/dev/null <<EOF

# Throwaway test cluster: unix socket only, no durability.
listen_addresses = ''
port = $PORT
unix_socket_directories = '$SOCKET_DIR'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  fi
  as_server "$BIN_DIR/pg_ctl" -D "$DATA_DIR" -l "$LOG_FILE" -w -t 60 start >&2
fi

echo "VEILBROOK_PG_HOST=$SOCKET_DIR"
echo "VEILBROOK_PG_PORT=$PORT"
