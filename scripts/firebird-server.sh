#!/usr/bin/env bash
# Starts, stops and reports the local Firebird server that the test suite and the benchmark talk to.
# Usage: scripts/firebird-server.sh start|stop|status
#
# start: sets SYSDBA's password on the security database (with the server stopped, as user firebird),
#   starts /usr/sbin/firebird as user firebird in its own session, waits until it answers on
#   localhost:3050 (up to 30 s) and creates the folder where tests put their databases.
#   Does nothing when the server it started before still answers. Installs nothing: the packages come
#   from scripts/install-deps.sh test.
# stop: SIGTERM, then SIGKILL when the server is still there after 3 s (it sometimes ignores SIGTERM).
#   Only the process recorded in the pid file is ever signalled.
# status: exit 0 when the recorded server runs and answers, 3 otherwise.
#
# Environment: BREVANT_FB_PASSWORD (SYSDBA's password, default quillwork),
#   BREVANT_FB_TESTDIR (database folder for the tests, default /var/lib/brevant-test).
set -euo pipefail

password="${BREVANT_FB_PASSWORD:-quillwork}"
test_dir="${BREVANT_FB_TESTDIR:-/var/lib/brevant-test}"
pid_file=/run/brevant-firebird.pid
log_file=/var/log/brevant-firebird.log
security_db=/var/lib/firebird/3.0/system/security3.fdb
run_dir=/var/run/firebird3.0
server=/usr/sbin/firebird

say() { echo "firebird-server: $*" >&2; }

as_firebird() { setpriv --reuid=firebird --regid=firebird --init-groups -- "$@"; }

# The pid in the pid file when that process is a live (not zombie) firebird server; empty otherwise.
recorded_pid() {
  [ -f "$pid_file" ] || return 0
  local pid state comm
  pid=$(cat "$pid_file" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  [ -r "/proc/$pid/stat" ] || return 0
  comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
  [ "$comm" = firebird ] || return 0
  # The state letter follows the ")" that closes the command name.
  state=$(sed -e 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] || return 0
  echo "$pid"
}

answers() {
  fbsvcmgr localhost:service_mgr -user SYSDBA -password "$password" -info_server_version \
    >/dev/null 2>&1
}

port_taken() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

prepare_test_dir() {
  mkdir -p "$test_dir"
  chown firebird:firebird "$test_dir"
  # Every test makes its own files; the sticky bit keeps them from removing each other's.
  chmod 1777 "$test_dir"
  # The server must be able to walk down to the folder.
  local dir
  dir=$(dirname "$test_dir")
  while [ "$dir" != / ]; do
    chmod o+x "$dir" 2>/dev/null || true
    dir=$(dirname "$dir")
  done
}

check_installed() {
  local missing=()
  for tool in "$server" /usr/bin/isql-fb /usr/bin/fbsvcmgr /usr/bin/setpriv; do
    [ -x "$tool" ] || missing+=("$tool")
  done
  id firebird >/dev/null 2>&1 || missing+=("user firebird")
  if [ ${#missing[@]} -gt 0 ]; then
    say "missing: ${missing[*]} (run scripts/install-deps.sh test)"
    exit 1
  fi
  if [ "$(id -u)" != 0 ]; then
    say "must run as root (it starts the server as user firebird)"
    exit 1
  fi
}

set_password() {
  # Embedded access to the security database: only possible while no server holds it.
  local out
  if ! out=$(echo "create or alter user SYSDBA password '$password' using plugin Srp; commit;" \
      | (cd / && as_firebird isql-fb -q -b -user SYSDBA "$security_db") 2>&1); then
    say "could not set SYSDBA's password: $out"
    exit 1
  fi
}

stop_server() {
  local pid
  pid=$(recorded_pid)
  if [ -z "$pid" ]; then
    rm -f "$pid_file"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 30); do
    [ -z "$(recorded_pid)" ] && break
    sleep 0.1
  done
  if [ -n "$(recorded_pid)" ]; then
    say "no exit 3 s after SIGTERM; sending SIGKILL to $pid"
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(recorded_pid)" ] && break
      sleep 0.1
    done
  fi
  if [ -n "$(recorded_pid)" ]; then
    say "process $pid did not end"
    exit 1
  fi
  rm -f "$pid_file"
  say "stopped"
}

start_server() {
  check_installed
  if [ -n "$(recorded_pid)" ] && answers; then
    prepare_test_dir
    say "already running (pid $(recorded_pid))"
    return 0
  fi
  # A recorded server that no longer answers is restarted.
  stop_server
  if port_taken; then
    if answers; then
      prepare_test_dir
      say "a server not started by this script answers on localhost:3050; using it"
      return 0
    fi
    say "port 3050 is taken by a process that does not accept SYSDBA's password"
    exit 1
  fi

  mkdir -p "$run_dir"
  chown firebird:firebird "$run_dir"
  chmod 0770 "$run_dir"
  # Lock and monitoring files: a folder left by an in-process (embedded) use as root would keep the
  # server from starting.
  if [ -d /tmp/firebird ]; then chown -R firebird:firebird /tmp/firebird; fi
  set_password

  : >"$log_file"
  # Its own session, so that an interrupt of the calling terminal does not reach it; the subshell is no
  # process-group leader, so setsid runs the server in this very process and $BASHPID is its pid.
  (
    cd /
    echo "$BASHPID" >"$pid_file"
    exec setsid setpriv --reuid=firebird --regid=firebird --init-groups -- "$server" \
      </dev/null >>"$log_file" 2>&1
  ) &
  disown || true

  for _ in $(seq 300); do
    if answers; then
      prepare_test_dir
      say "running (pid $(cat "$pid_file"))"
      return 0
    fi
    if [ -z "$(recorded_pid)" ] && [ "$(cat /proc/"$(cat "$pid_file")"/comm 2>/dev/null)" != setsid ] \
        && [ "$(cat /proc/"$(cat "$pid_file")"/comm 2>/dev/null)" != setpriv ]; then
      say "the server ended at start-up; its log ($log_file):"
      cat "$log_file" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  say "no answer within 30 s; stopping it"
  stop_server
  exit 1
}

case "${1:-}" in
  start) start_server ;;
  stop) stop_server ;;
  status)
    if [ -n "$(recorded_pid)" ] && answers; then
      say "running (pid $(recorded_pid))"
    else
      say "not running"
      exit 3
    fi
    ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
