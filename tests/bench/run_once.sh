#!/usr/bin/env bash
# Runs one benchmark program of bench/ once, on the smallest input it takes, and checks what it prints:
# a program that crashes, fails or prints nothing useful fails the test. Exit 77 = skipped (CTest's
# SKIP_RETURN_CODE) when the run needs something this machine lacks.
# Usage: run_once.sh PROGRAM-NAME BINARY [HELPER]
#   cgi_hello BINARY | cgi_spawn_floor BINARY HELLO | cgi_runner_rate BINARY HELLO | markdown_bench BINARY
#   | http_layer_server BINARY | script_state_bench BINARY | firebird_bench BINARY
set -euo pipefail
name="$1"
binary="$(realpath "$2")"
helper="${3:+$(realpath "$3")}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "$name: $*" >&2; exit 1; }

# "RATE CPU" as the CGI floor and the runner print it: at least one run per second, CPU time a number.
check_rate_line() {
  [[ "$1" =~ ^([0-9]+)\ ([0-9]+)$ ]] || fail "expected 'runs-per-second cpu-microseconds', got: $1"
  [ "${BASH_REMATCH[1]}" -gt 0 ] || fail "no run completed: $1"
}

case "$name" in
  cgi_hello)
    out="$("$binary")" || fail "exited with $?"
    [ "$out" = $'Content-Type: text/plain\n\nhello from a compiled program' ] || fail "printed: $out"
    ;;

  cgi_spawn_floor)
    # Two spawners, so that the forked workers and their reports through the pipe are exercised.
    out="$("$binary" "$helper" 2 0.2)" || fail "exited with $?"
    check_rate_line "$out"
    ;;

  cgi_runner_rate)
    # Exits 1 by itself when a run of the program produced no output.
    out="$("$binary" "$helper" 2 0.2)" || fail "exited with $?"
    check_rate_line "$out"
    ;;

  markdown_bench)
    "$binary" generate 4096 dense >doc.md
    [ "$(stat -c %s doc.md)" -ge 4096 ] || fail "generate wrote $(stat -c %s doc.md) bytes, asked for 4096"
    "$binary" convert <doc.md >doc.html
    for tag in '<h1' '<table' '<code' '<li>'; do
      grep -q "$tag" doc.html || fail "no $tag in the converted document"
    done
    # The repeat mode converts with the same converter: three times the bytes of one conversion.
    out="$("$binary" repeat ours doc.md 3)" || fail "repeat exited with $?"
    [ "$out" = "$(($(stat -c %s doc.html) * 3)) bytes of HTML" ] || fail "repeat printed: $out"
    out="$("$binary" throughput doc.md 0.05)" || fail "throughput exited with $?"
    grep -q '^limit: at most +30% time over plain cmark-gfm' <<<"$out" || fail "throughput printed: $out"
    ;;

  http_layer_server)
    server_pid=""
    stop_server() {
      [ -n "$server_pid" ] || return 0
      kill "$server_pid" 2>/dev/null || true
      wait "$server_pid" 2>/dev/null || true
      server_pid=""
    }
    trap 'stop_server; rm -rf "$work"' EXIT
    head -c 1024 /dev/urandom >1k.bin
    # A port nobody listens on; another one when the server still loses it to someone else.
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 12000))
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
      "$binary" "$port" 1k.bin 2>server.log &
      server_pid=$!
      for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
      done
      kill -0 "$server_pid" 2>/dev/null && break
      stop_server
    done
    [ -n "$server_pid" ] || fail "the server did not start: $(cat server.log)"
    answer="$(curl -s --max-time 5 "http://127.0.0.1:$port/")"
    [ "$answer" = "hello from the layer" ] || fail "answer to /: $answer"
    curl -s --max-time 5 -o got.bin "http://127.0.0.1:$port/file"
    cmp -s 1k.bin got.bin || fail "/file did not send the file's bytes"
    kill -0 "$server_pid" 2>/dev/null || fail "the server ended after its requests: $(cat server.log)"
    stop_server
    ;;

  script_state_bench)
    out="$("$binary" 5)" || fail "exited with $?"
    grep -q '^script state phases, 5 rounds' <<<"$out" || fail "printed: $out"
    grep -Eq '^  whole script request in the interpreter +[0-9.]+' <<<"$out" || fail "printed: $out"
    ;;

  firebird_bench)
    # Like the Firebird unit tests: the server on 127.0.0.1:3050 and its test folder, or skipped.
    folder="${BREVANT_FB_TESTDIR:-/var/lib/brevant-test}"
    if ! (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
      echo "no Firebird server answers on 127.0.0.1:3050 (scripts/firebird-server.sh start)"; exit 77
    fi
    [ -w "$folder" ] || { echo "no database folder $folder (scripts/firebird-server.sh start)"; exit 77; }
    "$binary" "$folder" 1 1 >out.txt &
    pid=$!
    wait "$pid" || fail "exited with $?: $(cat out.txt)"
    grep -Eq '^  script functions +[0-9.]+ ms' out.txt || fail "printed: $(cat out.txt)"
    grep -Eq '^  firebird_query +[0-9]+ rows/s' out.txt || fail "printed: $(cat out.txt)"
    # Its database is its own and goes when it ends.
    [ ! -e "$folder/bench-$pid.fdb" ] || fail "left its database $folder/bench-$pid.fdb behind"
    ;;

  *)
    fail "no run known for this program"
    ;;
esac
