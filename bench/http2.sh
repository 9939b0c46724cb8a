#!/usr/bin/env bash
# HTTP/2 and HTTPS benchmark: brevant beside nginx (Debian's, a worker per server core, "listen ... ssl http2", the same
# certificate and key, TLS 1.3 only on both, access log off), serving the same folder on loopback, in
# interleaved rounds (the order alternates each round). h2load measures HTTP/2:
#   1 KiB file with 50 connections x 10 streams and with 200 connections x 1 stream (requests/s),
#   1 MiB file with 50 connections (MiB/s);
# wrk measures HTTPS over HTTP/1.1: keep-alive 1 KiB at 50 connections, and a new connection (a TLS
# handshake) per request. Prints each figure with its p99 latency, and brevant's ratio to nginx: the
# median of the per-round ratios (each round's brevant figure over nginx's of the same round), so that
# the drift of a shared machine between rounds cancels out.
# Then memory: a fresh brevant holds 10,000 idle HTTP/2 connections over TLS, each after one request
# (target: resident memory under 128 MiB); its resident memory and threads are printed before and
# with them, and the time a new client waits meanwhile; then nginx's workers hold as many.
# Usage: bench/http2.sh [seconds per run, default 5] [rounds, default 3; 0: memory only]
#   IDLE_CONNECTIONS=n changes the number of idle connections (0 skips the memory part).
# After the figures, brevant's system calls per request in each case (when perf or strace can count them).
#   (needs build/brevant with HTTP/2, h2load from nghttp2-client, wrk, nginx, openssl)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-5}"
rounds="${2:-3}"
idle_connections="${IDLE_CONNECTIONS:-10000}"
binary="$(realpath "${BREVANT_BINARY:-build/brevant}")"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
for tool in h2load wrk nginx openssl curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done

# Every idle connection is a descriptor on both sides.
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

site="$work/site"
mkdir -p "$site"
head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 >"$site/1k.txt"
head -c $((1 << 20)) /dev/urandom >"$site/1m.bin"
chmod -R a+rX "$site"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2>/dev/null
chmod a+r "$work/key.pem" "$work/cert.pem"

brevant_port="$(free_port)"
on_server_cores "$binary" -https -dir "$site" -port "$brevant_port" -cert "$work/cert.pem" -key "$work/key.pem" 2>"$work/brevant.log" &
brevant_pid=$!
pids+=($brevant_pid)

nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $bench_server_core_count;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
worker_rlimit_nofile 20000;
events { worker_connections 16384; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  http2_max_requests 1000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.3;
    root $site;
  }
}
CONF
on_server_cores nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr.log" &
pids+=($!)

declare -A port=([brevant]=$brevant_port [nginx]=$nginx_port)
servers=(brevant nginx)
for s in "${servers[@]}"; do
  ok=0
  for _ in $(seq 200); do
    if curl -skf -o /dev/null "https://127.0.0.1:${port[$s]}/1k.txt"; then ok=1; break; fi
    sleep 0.05
  done
  [ "$ok" = 1 ] || { echo "$s does not answer on port ${port[$s]}" >&2; tail -5 "$work"/*.log >&2; exit 1; }
  version="$(curl -sk --http2 -o /dev/null -w '%{http_version}' "https://127.0.0.1:${port[$s]}/1k.txt")"
  [ "$version" = 2 ] || { echo "$s does not negotiate HTTP/2 (got $version)" >&2; exit 1; }
  cmp -s <(curl -sk "https://127.0.0.1:${port[$s]}/1m.bin") "$site/1m.bin" || { echo "$s serves wrong bytes" >&2; exit 1; }
done

# name | tool | path | connections | streams per connection (h2load) or extra header (wrk) | unit
cases=(
  "h2 1 KiB, 50 conns x 10 streams|h2load|/1k.txt|50|10|req/s"
  "h2 1 KiB, 200 conns x 1 stream|h2load|/1k.txt|200|1|req/s"
  "h2 1 MiB, 50 conns|h2load|/1m.bin|50|1|MiB/s"
  "https/1.1 1 KiB keep-alive, 50 conns|wrk|/1k.txt|50||req/s"
  "https/1.1 1 KiB, a handshake per request, 50 conns|wrk|/1k.txt|50|Connection: close|handshakes/s"
)

# p99 in ms of h2load's per-request log (start, status, microseconds).
p99_of_log() {
  python3 -c '
import sys
d = sorted(int(l.split()[2]) for l in open(sys.argv[1]) if len(l.split()) >= 3)
print("%.2f" % (d[min(len(d) - 1, int(len(d) * 0.99))] / 1000.0) if d else "0")' "$1"
}

declare -A results
run_case() {
  local server="$1" index="$2" round="$3"
  IFS='|' read -r name tool path conns extra unit <<<"${cases[$index]}"
  local url="https://127.0.0.1:${port[$server]}$path" figure=0 p99=0 out
  if [ "$tool" = h2load ]; then
    out="$(h2load -t 2 -c "$conns" -m "$extra" -D "$seconds" --log-file="$work/h2load.log" "$url" 2>&1)"
    if [ "$unit" = "MiB/s" ]; then
      figure="$(awk '/^finished in/ {v=$6; u=$6; gsub(/[A-Za-z\/]+$/, "", v); gsub(/^[0-9.]+/, "", u);
        if (u == "GB/s") v *= 1024; else if (u == "KB/s") v /= 1024; printf "%.1f", v * 1000 * 1000 / 1048576 }' <<<"$out")"
    else
      figure="$(awk '/^finished in/ {print $4}' <<<"$out")"
    fi
    grep -q "0 failed, 0 errored" <<<"$out" || echo "  note: $server had failures in '$name': $(grep '^requests:' <<<"$out")" >&2
    p99="$(p99_of_log "$work/h2load.log")"
  else
    local args=(-t2 -c"$conns" -d"${seconds}s" --latency)
    [ -n "$extra" ] && args+=(-H "$extra")
    out="$(wrk "${args[@]}" "$url" 2>&1)"
    figure="$(awk '/^Requests\/sec/ {print $2}' <<<"$out")"
    p99="$(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  fi
  results["$server|$index|$round"]="${figure:-0} ${p99:-0}"
}

for round in $(seq 1 "$rounds"); do
  order=("${servers[@]}")
  [ $((round % 2)) = 0 ] && order=(nginx brevant)
  for index in "${!cases[@]}"; do
    for s in "${order[@]}"; do run_case "$s" "$index" "$round"; done
  done
  echo "round $round of $rounds done" >&2
done

echo "$bench_machine_cores cores, $bench_placement_text" >&2
[ "$rounds" -gt 0 ] && echo && printf '%-52s %14s %9s %14s %9s   %s\n' "case" "brevant" "p99 ms" "nginx" "p99 ms" "ratio (median; per round)"
for index in "${!cases[@]}"; do
  [ "$rounds" -gt 0 ] || break
  IFS='|' read -r name tool path conns extra unit <<<"${cases[$index]}"
  bf=() bp=() nf=() np=() ratios=()
  for round in $(seq 1 "$rounds"); do
    read -r f p <<<"${results[brevant|$index|$round]}"; bf+=("$f"); bp+=("$p")
    read -r g q <<<"${results[nginx|$index|$round]}"; nf+=("$g"); np+=("$q")
    ratios+=("$(awk -v a="$f" -v b="$g" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
  done
  printf '%-52s %14s %9s %14s %9s   %s; %s\n' "$name" "$(median "${bf[@]}")" "$(median "${bp[@]}")" \
    "$(median "${nf[@]}")" "$(median "${np[@]}")" "$(median "${ratios[@]}")" "${ratios[*]}"
  echo "  ($unit)"
done

# brevant's system calls per request in each case, over a short run of its own.
syscalls_of_case() {
  local index="$1"
  IFS='|' read -r name tool path conns extra unit <<<"${cases[$index]}"
  local url="https://127.0.0.1:$brevant_port$path" load
  if [ "$tool" = h2load ]; then
    # A number of requests rather than a duration: while calls are counted (strace above all) some
    # connections may be slow to be accepted, and h2load's timed mode then waits for them without end.
    local count=$((conns * 100))
    [ "$unit" = "MiB/s" ] && count=$((conns * 10))
    load=(timeout 60 h2load -t 2 -c "$conns" -m "$extra" -n "$count" "$url")
  else
    load=(wrk -t2 -c"$conns" -d2s)
    [ -n "$extra" ] && load+=(-H "$extra")
    load+=("$url")
  fi
  printf '%-52s %s\n' "$name" "$(syscalls_per_request "$brevant_pid" "${load[@]}")"
}
if [ "$rounds" -gt 0 ] && [ -n "$(syscall_counter "$brevant_pid")" ]; then
  echo
  echo "brevant system calls per request ($(syscall_counter_text "$brevant_pid") over a short run of each case; the most frequent)"
  for index in "${!cases[@]}"; do syscalls_of_case "$index"; done
fi

[ "$idle_connections" -gt 0 ] || exit 0

# Opens N TLS connections that negotiate h2, makes one request on each (so that each is an idle
# HTTP/2 connection afterwards, its SETTINGS acknowledged), prints "ready N" and holds them until
# stdin closes. The frames are written by hand: HPACK static-table entries and literals only.
cat >"$work/idle_h2.py" <<'PY'
import socket, ssl, struct, sys, time

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["h2"])
    # :method GET, :scheme https, :path (literal, name indexed), :authority localhost
    block = bytes([0x82, 0x87, 0x04, len(path)]) + path + bytes([0x01, 9]) + b"localhost"
    opening = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0) + frame(1, 0x5, 1, block)
    held, start = [], time.monotonic()
    for _ in range(count):
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        s = ctx.wrap_socket(raw)
        if s.selected_alpn_protocol() != "h2":
            print("no h2 negotiated", file=sys.stderr)
            return 1
        s.sendall(opening)
        data, done = b"", False
        while not done:
            chunk = s.recv(65536)
            if not chunk:
                print("connection closed early", file=sys.stderr)
                return 1
            data += chunk
            while len(data) >= 9:
                length = int.from_bytes(data[:3], "big")
                if len(data) < 9 + length:
                    break
                kind, flags, stream = data[3], data[4], int.from_bytes(data[5:9], "big") & 0x7FFFFFFF
                data = data[9 + length:]
                if kind == 4 and not flags & 1:
                    s.sendall(frame(4, 1, 0))
                if stream == 1 and kind in (0, 1) and flags & 1:
                    done = True
        held.append(s)
    print(f"ready {len(held)} in {time.monotonic() - start:.1f}s", flush=True)
    sys.stdin.read()
    return 0

sys.exit(main())
PY

# Holds the idle connections to PORT while RSS_OF prints the server's resident memory in KiB; prints it
# before and with them.
hold_idle() {
  local name="$1" port="$2" rss_of="$3" before with
  before="$($rss_of)"
  rm -f "$work/hold" && mkfifo "$work/hold"
  python3 "$work/idle_h2.py" "$port" "$idle_connections" /1k.txt <"$work/hold" >"$work/idle.out" 2>&1 &
  local holder=$!
  exec 9>"$work/hold"  # keeps the holder's stdin open
  for _ in $(seq 3000); do grep -q "ready\|Error\|early\|no h2" "$work/idle.out" 2>/dev/null && break; sleep 0.1; done
  echo "$name: $(cat "$work/idle.out")"
  sleep 1
  with="$($rss_of)"
  echo "$name: resident memory $((before / 1024)) MiB before, $((with / 1024)) MiB with them ($(((with - before) / idle_connections)) KiB a connection)"
  [ "$name" = brevant ] && echo "brevant: threads $(status_field Threads); a new client meanwhile gets its answer in $(curl -sk --http2 -o /dev/null -w '%{time_total}' "https://127.0.0.1:$port/1k.txt")s"
  exec 9>&-
  wait "$holder" 2>/dev/null || true
}

echo
echo "== $idle_connections idle HTTP/2 connections over TLS (target for brevant: under 128 MiB)"
idle_port="$(free_port)"
on_server_cores "$binary" -https -dir "$site" -port "$idle_port" -cert "$work/cert.pem" -key "$work/key.pem" 2>"$work/idle-brevant.log" &
idle_server=$!
pids+=($idle_server)
for _ in $(seq 200); do curl -skf -o /dev/null "https://127.0.0.1:$idle_port/1k.txt" && break; sleep 0.05; done
status_field() { awk -v f="$1" '$1 == f":" {print $2}' "/proc/$idle_server/status"; }
brevant_rss() { status_field VmRSS; }
# nginx's workers together (the master holds no connection).
nginx_rss() {
  local total=0 pid
  for pid in $(pgrep -P "$(cat "$work/nginx/nginx.pid")"); do
    total=$((total + $(awk '$1 == "VmRSS:" {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
hold_idle brevant "$idle_port" brevant_rss
hold_idle nginx "$nginx_port" nginx_rss
