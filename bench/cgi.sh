#!/usr/bin/env bash
# CGI benchmark: requests/s of a trivial compiled CGI program served by brevant under 50 keep-alive
# connections (wrk), beside the physical floor: the same program started, read and waited for by a
# small C program with as many parallel spawners as there are cores, and the server's process runner
# alone at the same parallelism. Prints the three figures and the server's overhead over the floor.
# Usage: bench/cgi.sh [seconds per run, default 10]   (needs build/brevant, wrk, cc)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
binary="${BREVANT_BINARY:-build/brevant}"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/folbench/cgi-bin"
cc -O2 -o "$work/site/folbench/cgi-bin/hello.exe" bench/cgi/hello.c
cc -O2 -o "$work/spawn_floor" bench/cgi/spawn_floor.c
c++ -O2 -std=c++20 -Isrc -o "$work/runner_rate" bench/cgi/runner_rate.cpp src/platform/process_posix.cpp -lpthread
cores="$(nproc)"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$binary" -dir "$work/site" -port "$port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
url="http://127.0.0.1:$port/folbench/cgi-bin/hello.exe"
body="$(curl -s "$url")"
[ "$body" = "hello from a compiled program" ] || { echo "unexpected answer: $body" >&2; exit 1; }

# Warm-up, then the measured runs.
wrk -t2 -c50 -d2s "$url" >/dev/null
server_rps="$(wrk -t2 -c50 -d"${seconds}s" "$url" | awk '/^Requests\/sec/ {print $2}')"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

program="$work/site/folbench/cgi-bin/hello.exe"
floor_rps="$("$work/spawn_floor" "$program" "$cores" "$seconds")"
runner_rps="$("$work/runner_rate" "$program" "$cores" "$seconds")"

overhead="$(awk -v f="$floor_rps" -v s="$server_rps" 'BEGIN { printf "%.1f", (f - s) / f * 100 }')"
printf 'CGI, trivial compiled program, %s s per run, %s cores\n' "$seconds" "$cores"
printf '  floor: spawn + read + wait, %s parallel spawners   %10.0f runs/s\n' "$cores" "$floor_rps"
printf '  process runner alone, %s threads                %10.0f runs/s\n' "$cores" "$runner_rps"
printf '  brevant: wrk -t2 -c50 keep-alive                   %10.0f requests/s\n' "$server_rps"
printf '  server overhead over the floor: %s%% (target: at most 20%%)\n' "$overhead"
