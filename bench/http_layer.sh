#!/usr/bin/env bash
# Benchmark of the HTTP layer alone (bench server built from brevant_http, no logging):
#   1. requests/s of 100 connections on a handler that blocks 200 ms (target >= 450);
#   2. resident memory and threads with 10,000 idle keep-alive connections open (targets < 64 MiB,
#      < 16 threads), and the time a new client then waits for its answer;
#   3. short answers and a 1 KiB file through the layer at 1, 50 and 200 connections, for reference.
# Usage: bench/http_layer.sh [seconds per run, default 10]
#   (needs build/http_layer_server, wrk, curl, python3)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-10}"
binary="${LAYER_SERVER:-build/http_layer_server}"
[ -x "$binary" ] || { echo "missing $binary: cmake --build build --target http_layer_server" >&2; exit 1; }
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
# Every idle connection is a descriptor on both sides.
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
head -c 1024 /dev/urandom >"$work/1k.bin"
on_server_cores "$binary" "$port" "$work/1k.bin" 2>"$work/server.log" &
server=$!
pids+=("$server")
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

rps() { awk '/Requests\/sec/ {print $2}'; }
# The median of three runs of wrk with the given arguments (this machine is shared and noisy).
median_rps() {
  local runs=()
  for _ in 1 2 3; do runs+=("$(wrk "$@" | rps)"); done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n 2p
}
status_field() { awk -v f="$1" '$1 == f":" {print $2}' "/proc/$server/status"; }

echo "== blocking handler (200 ms), 100 connections, ${seconds}s"
blocking="$(wrk -t2 -c100 -d"${seconds}s" "http://127.0.0.1:$port/sleep" | rps)"
echo "requests/s: $blocking (target >= 450)"
sleep 4  # extra threads started for the blocked requests end after a few idle seconds
echo "threads afterwards: $(status_field Threads)"

echo "== 10000 idle keep-alive connections"
hold_idle_connections "$port" 10000 "$work" || true
pids+=("$idle_holder")
cat "$work/idle.out"
sleep 1
rss_kib="$(status_field VmRSS)"
echo "resident memory: $((rss_kib / 1024)) MiB (target < 64)"
echo "threads: $(status_field Threads) (target < 16)"
echo "new client meanwhile: $(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/")s to its answer"
release_idle_connections
sleep 2  # let the server close them

echo "== short answers and a 1 KiB file through the layer, median of 3 runs of ${seconds}s"
for c in 1 50 200; do
  short="$(median_rps -t1 -c"$c" -d"${seconds}s" "http://127.0.0.1:$port/")"
  file="$(median_rps -t1 -c"$c" -d"${seconds}s" "http://127.0.0.1:$port/file")"
  echo "$c connections: short $short req/s, file $file req/s"
done
