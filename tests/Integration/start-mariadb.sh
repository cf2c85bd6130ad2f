#!/bin/sh
# Starts a throwaway MariaDB server for the integration tests, with its data directory, socket,
# pid file and log under STATE_DIR, reachable only through that socket. Prints
#     VEILBROOK_MARIADB_SOCKET=<path>
# on stdout once the server answers. Running it again while the server runs only prints the
# line; `stop` shuts the server down and leaves the data directory for the next start.
#
#     tests/Integration/start-mariadb.sh STATE_DIR [start|stop]
#
# Needs the Debian packages mariadb-server and mariadb-client; no systemd.

set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 STATE_DIR [start|stop]" >&2
    exit 2
fi
action=${2:-start}

mkdir -p "$1"
state_dir=$(cd "$1" && pwd)
datadir=$state_dir/data
socket=$state_dir/mariadb.sock
pidfile=$state_dir/mariadb.pid
logfile=$state_dir/mariadb.log

# The server refuses to run as root unless told to; as another user it runs as that user.
if [ "$(id -u)" -eq 0 ]; then
    server_user=root
else
    server_user=$(id -un)
fi

server_pid() {
    [ -s "$pidfile" ] || return 1
    pid=$(cat "$pidfile")
    kill -0 "$pid" 2>/dev/null || return 1
    echo "$pid"
}

answers() {
    mariadb-admin --no-defaults --socket="$socket" --user=root --connect-timeout=2 ping >/dev/null 2>&1
}

case $action in
stop)
    if pid=$(server_pid); then
        mariadb-admin --no-defaults --socket="$socket" --user=root shutdown >/dev/null 2>&1 || kill "$pid"
        tries=0
        while kill -0 "$pid" 2>/dev/null; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ]; then
                echo "MariaDB (pid $pid) did not stop; see $logfile" >&2
                exit 1
            fi
            sleep 0.1
        done
    fi
    exit 0
    ;;
start) ;;
*)
    echo "usage: $0 STATE_DIR [start|stop]" >&2
    exit 2
    ;;
esac

if server_pid >/dev/null && answers; then
    echo "VEILBROOK_MARIADB_SOCKET=$socket"
    exit 0
fi

if [ ! -d "$datadir/mysql" ]; then
    rm -rf "$datadir"
    mariadb-install-db --no-defaults --datadir="$datadir" --user="$server_user" \
        --auth-root-authentication-method=normal --skip-test-db >"$state_dir/install.log" 2>&1 || {
        echo "mariadb-install-db failed; see $state_dir/install.log" >&2
        exit 1
    }
fi

# A stale socket or pid file from a server that died would keep the new one from starting.
rm -f "$socket" "$pidfile"

# Detached, with every output in the log, so that a caller reading this script's stdout is not
# kept waiting by the server.
setsid mariadbd --no-defaults --user="$server_user" --datadir="$datadir" --socket="$socket" \
    --pid-file="$pidfile" --log-error="$logfile" --skip-networking \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    </dev/null >>"$logfile" 2>&1 &

tries=0
until answers; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ]; then
        echo "MariaDB did not answer within 60 seconds; see $logfile" >&2
        exit 1
    fi
    sleep 0.1
done

echo "VEILBROOK_MARIADB_SOCKET=$socket"
