#!/usr/bin/env bash
# CGI benchmark: requests/s of a trivial compiled CGI program served by brevant under 50 keep-alive
# connections (wrk), beside the physical floor: the same program started, read and waited for by a
# small C program with as many parallel spawners as there are cores; and the server's process runner
# alone at that parallelism. Rounds alternate between the three so that other load on the machine
# hits them alike; medians are printed, with the parent-side CPU time per run (the spawner's, the
# runner's, the whole server's), which other load does not distort, and the system calls per request.
# Last, the server once more while it holds 5,000 idle keep-alive connections (a busy site's), which a
# program's start must not pay for.
# Usage: bench/cgi.sh [seconds per run, default 5] [rounds, default 3]
#   (needs build/brevant and the programs cgi_hello, cgi_spawn_floor and cgi_runner_rate that
#   scripts/build.sh builds beside it, and wrk)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-5}"
rounds="${2:-3}"
build="${BREVANT_BUILD_DIR:-build}"
binary="${BREVANT_BINARY:-$build/brevant}"
for program in "$binary" "$build/cgi_hello" "$build/cgi_spawn_floor" "$build/cgi_runner_rate"; do
  [ -x "$program" ] || { echo "missing $program: build it first (scripts/build.sh)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

# Every idle connection is a descriptor on both sides.
ulimit -n "$(ulimit -Hn)"
work="$(mktemp -d)"
server_pid=""
idle_holder=""
cleanup() {
  if [ -n "$idle_holder" ]; then kill "$idle_holder" 2>/dev/null || true; wait "$idle_holder" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/folbench/cgi-bin"
program="$work/site/folbench/cgi-bin/hello.exe"
cp "$build/cgi_hello" "$program"
cores="$bench_server_core_count"  # the spawners and runner threads of the floors, on the servers' cores
ticks="$(getconf CLK_TCK)"

# A port nobody answers on, from the range that the system does not hand out to outgoing connections.
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  if ! curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$candidate/"; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "no free port found" >&2; exit 1; }
on_server_cores "$binary" -dir "$work/site" -port "$port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
url="http://127.0.0.1:$port/folbench/cgi-bin/hello.exe"
body="$(curl -s "$url")"
[ "$body" = "hello from a compiled program" ] || { echo "unexpected answer from $binary: $body" >&2; exit 1; }

server_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }

wrk -t2 -c50 -d2s "$url" >/dev/null  # warm-up
for round in $(seq "$rounds"); do
  (on_server_cores "$build/cgi_spawn_floor" "$program" "$cores" "$seconds") >>"$work/floor"
  (on_server_cores "$build/cgi_runner_rate" "$program" "$cores" "$seconds") >>"$work/runner"
  before="$(server_cpu_ticks)"
  out="$(wrk -t2 -c50 -d"${seconds}s" "$url")"
  after="$(server_cpu_ticks)"
  rate="$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")"
  requests="$(awk '/requests in/ { print $1 }' <<<"$out")"
  awk -v r="$rate" -v n="$requests" -v t=$((after - before)) -v hz="$ticks" \
    'BEGIN { printf "%.0f %.0f\n", r, t / hz * 1e6 / n }' >>"$work/server"
done

# System calls per request. The counters follow the server's children, so the programs' own calls are
# counted too; those of one run of the program alone are printed beside them.
syscalls=""
program_calls=""
if [ -n "$(syscall_counter "$server_pid")" ]; then
  syscalls="$(syscalls_per_request "$server_pid" wrk -t2 -c50 -d2s "$url")"
  if [ "$(syscall_counter "$server_pid")" = perf ]; then
    program_calls="$(perf stat -x, -e raw_syscalls:sys_enter -- "$program" 2>&1 >/dev/null |
      awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 }')"
  fi
fi

# The same run with idle connections held open (answered once each, with the folder's 404).
idle=5000
hold_idle_connections "$port" "$idle" "$work" || { echo "the idle connections could not be opened" >&2; exit 1; }
idle_rate="$(wrk -t2 -c50 -d"${seconds}s" "$url" | awk '/^Requests\/sec/ { print $2 }')"
release_idle_connections

median() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }
floor_rps="$(median "$work/floor" 1)"
runner_rps="$(median "$work/runner" 1)"
server_rps="$(median "$work/server" 1)"
overhead="$(awk -v f="$floor_rps" -v s="$server_rps" 'BEGIN { printf "%.1f", (f - s) / f * 100 }')"

printf 'CGI, trivial compiled program: %s rounds of %s s, %s cores, %s, medians\n' "$rounds" "$seconds" "$bench_machine_cores" "$bench_placement_text"
printf '  %-46s %8s %22s\n' "" "per s" "parent CPU per run"
printf '  %-46s %8.0f %19.0f us\n' "floor: spawn + read + wait, $cores spawners" "$floor_rps" "$(median "$work/floor" 2)"
printf '  %-46s %8.0f %19.0f us\n' "process runner alone, $cores threads" "$runner_rps" "$(median "$work/runner" 2)"
printf '  %-46s %8.0f %19.0f us\n' "brevant, wrk -t2 -c50 keep-alive" "$server_rps" "$(median "$work/server" 2)"
printf '  server overhead over the floor: %s%% (target: at most 20%%)\n' "$overhead"
printf '  %-46s %8.0f   (%.2fx the rate without them)\n' "brevant, $idle idle connections open" \
  "$idle_rate" "$(awk -v a="$idle_rate" -v b="$server_rps" 'BEGIN { print a / b }')"
if [ -n "$syscalls" ]; then
  printf '  brevant system calls per request with its program'"'"'s (%s over a short run): %s\n' \
    "$(syscall_counter_text "$server_pid")" "$syscalls"
  if [ -n "$program_calls" ]; then
    awk -v all="$(awk '{ print $1 }' <<<"$syscalls")" -v own="$program_calls" \
      'BEGIN { printf "  the program alone makes %d, so the server makes about %.1f a request\n", own, all - own }'
  fi
fi
