#!/usr/bin/env bash
# Static-file benchmark: brevant beside nginx (Debian's, a worker per server core, sendfile on, access log off) and
# lighttpd (Debian's), all serving the same folder on loopback, measured with wrk in interleaved rounds
# (the server order rotates each round). A second brevant writes an access log (-access-log), so that
# the log's cost shows beside the same server without it. Prints requests/s, p99 latency and brevant's
# ratios to both peers and of the logging brevant to the plain one for:
#   1 KiB file at 1, 50 and 200 keep-alive connections; 1 MiB file at 50 connections (MiB/s and
#   brevant's CPU time); 1 KiB with "Connection: close"; a 50-entry directory listing; a 304 answer;
#   the servers' CPU time per request; brevant's resident memory after the run; and brevant's system
#   calls per request in each case (perf's tracepoints or strace, over a short run of its own).
# A shared 2-core machine drifts between rounds, so the ratios are paired: each round's brevant figure
# is divided by the peer's figure of the same round (measured right next to it), and the median of
# those per-round ratios is the verdict; the per-round ratios are printed with it.
# Usage: bench/static_files.sh [seconds per run, default 5] [rounds, default 3]
#   (needs build/brevant, wrk, nginx, lighttpd: scripts/install-deps.sh bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-5}"
rounds="${2:-3}"
binary="${BREVANT_BINARY:-build/brevant}"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
for tool in wrk nginx lighttpd curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done

work="$(mktemp -d)"
chmod 755 "$work"  # the peers' workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- the served folder -------------------------------------------------------------------------------
site="$work/site"
mkdir -p "$site/dir50"
head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 >"$site/1k.txt"
head -c $((1 << 20)) /dev/urandom >"$site/1m.bin"
for i in $(seq -w 1 50); do echo "entry $i" >"$site/dir50/file-$i.txt"; done
chmod -R a+rX "$site"

# --- the three servers --------------------------------------------------------------------------------
brevant_port="$(free_port)"
on_server_cores "$binary" -dir "$site" -port "$brevant_port" 2>"$work/brevant.log" &
brevant_pid=$!
pids+=("$brevant_pid")

logged_port="$(free_port)"
access_log="$work/access.log"
on_server_cores "$binary" -dir "$site" -port "$logged_port" -access-log "$access_log" 2>"$work/logged.log" &
logged_pid=$!
pids+=("$logged_pid")

nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $bench_server_core_count;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
    location / { autoindex on; }
  }
}
CONF
on_server_cores nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr.log" &
nginx_pid=$!
pids+=("$nginx_pid")

lighttpd_port="$(free_port)"
mkdir -p "$work/lighttpd"
cat >"$work/lighttpd/lighttpd.conf" <<CONF
server.modules = ("mod_dirlisting")
server.document-root = "$site"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.pid-file = "$work/lighttpd/lighttpd.pid"
server.errorlog = "$work/lighttpd/error.log"
server.max-keep-alive-requests = 1000000
server.max-connections = 4096
server.max-fds = 8192
dir-listing.activate = "enable"
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
CONF
on_server_cores lighttpd -D -f "$work/lighttpd/lighttpd.conf" 2>"$work/lighttpd/stderr.log" &
lighttpd_pid=$!
pids+=("$lighttpd_pid")

# "logged" is brevant with its access log on.
declare -A port=([brevant]=$brevant_port [logged]=$logged_port [nginx]=$nginx_port [lighttpd]=$lighttpd_port)
declare -A server_pid=([brevant]=$brevant_pid [logged]=$logged_pid [nginx]=$nginx_pid [lighttpd]=$lighttpd_pid)
servers=(brevant logged nginx lighttpd)
for s in "${servers[@]}"; do
  ok=0
  for _ in $(seq 100); do
    if curl -sf -o /dev/null "http://127.0.0.1:${port[$s]}/1k.txt"; then ok=1; break; fi
    sleep 0.05
  done
  [ "$ok" = 1 ] || { echo "$s does not answer on port ${port[$s]}" >&2; tail -5 "$work"/*.log "$work"/*/logs/*.log 2>/dev/null >&2; exit 1; }
done
for s in "${servers[@]}"; do
  [ "$(curl -s "http://127.0.0.1:${port[$s]}/1k.txt")" = "$(cat "$site/1k.txt")" ] || { echo "$s serves wrong bytes" >&2; exit 1; }
  listing="$(curl -s "http://127.0.0.1:${port[$s]}/dir50/" | grep -c 'file-')"
  [ "$listing" -ge 50 ] || { echo "$s lists $listing entries of dir50/" >&2; exit 1; }
done
last_modified="$(curl -sI "http://127.0.0.1:$brevant_port/1k.txt" | tr -d '\r' | awk -F': ' 'tolower($1)=="last-modified" {print $2}')"
for s in "${servers[@]}"; do
  code="$(curl -s -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $last_modified" "http://127.0.0.1:${port[$s]}/1k.txt")"
  [ "$code" = 304 ] || { echo "$s answers $code, not 304, to If-Modified-Since" >&2; exit 1; }
done

# --- the cases ----------------------------------------------------------------------------------------
# name | path | connections | extra wrk arguments
cases=(
  "1 KiB, 1 conn|/1k.txt|1|"
  "1 KiB, 50 conns|/1k.txt|50|"
  "1 KiB, 200 conns|/1k.txt|200|"
  "1 MiB, 50 conns|/1m.bin|50|"
  "1 KiB, Connection: close, 50 conns|/1k.txt|50|-H Connection:close"
  "listing of 50 entries, 50 conns|/dir50/|50|"
  "304 (If-Modified-Since), 50 conns|/1k.txt|50|-H If-Modified-Since:$last_modified"
)



# run SERVER CASE-INDEX ROUND: stores "rps p99ms cpu_s" in results[server|case|round]
declare -A results
run_case() {
  local server="$1" index="$2" round="$3"
  IFS='|' read -r name path conns extra <<<"${cases[$index]}"
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  # A new connection a request costs the client about as much as the server: with two threads of
  # its own wrk is the limit (brevant and lighttpd both stood at its 47,000-50,000 a second on 15
  # cores, brevant reaching 92,000 with four), so it gets four where it has the cores for them.
  [[ "$extra" == *Connection:close* ]] && [ "$bench_load_core_count" -ge 4 ] && threads=4
  local args=(-t"$threads" -c"$conns" -d"${seconds}s" --latency)
  if [ -n "$extra" ]; then
    local header="${extra#-H }"
    args+=(-H "${header%%:*}: ${header#*:}")
  fi
  local before=0 after=0
  local b
  for b in brevant logged; do
    if ! kill -0 "${server_pid[$b]}" 2>/dev/null; then
      echo "$b has stopped; its last log lines:" >&2
      grep -v '^[0-9/]* [0-9:]* \[' "$work/$b.log" | tail -20 >&2
      exit 1
    fi
  done
  before="$(cpu_ticks "${server_pid[$server]}")"
  local out
  out="$(wrk "${args[@]}" "http://127.0.0.1:${port[$server]}$path" 2>&1)"
  after="$(cpu_ticks "${server_pid[$server]}")"
  local rps p99
  rps="$(awk '/^Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  local cpu
  cpu="$(awk -v a="$after" -v b="$before" -v t="$measure_clk_tck" 'BEGIN { printf "%.2f", (a - b) / t }')"
  results["$server|$index|$round"]="${rps:-0} ${p99:-0} $cpu"
  if grep -q "Non-2xx or 3xx" <<<"$out"; then echo "  note: $server answered errors in '$name'" >&2; fi
  # The log of a run is not kept: a long run at 200 connections writes hundreds of MB. The server
  # appends (O_APPEND), so emptying the file under it is safe.
  if [ "$server" = logged ]; then
    sleep 1.5  # the last lines of the run are written about a second late
    logged_lines=$((logged_lines + $(wc -l <"$access_log")))
    : >"$access_log"
  fi
}
logged_lines=0

# Warm-up (page cache, the servers' first-use work).
for s in "${servers[@]}"; do wrk -t1 -c10 -d1s "http://127.0.0.1:${port[$s]}/1k.txt" >/dev/null 2>&1; done
sleep 1.5
grep -q '^127\.0\.0\.1 - - \[.*\] "GET /1k.txt HTTP/1.1" 200 1024 "-" "-"$' "$access_log" ||
  { echo "the logging brevant wrote no access log lines to $access_log" >&2; exit 1; }
: >"$access_log"

echo "Static files: ${seconds} s per run, ${rounds} rounds interleaved, $bench_machine_cores cores ($bench_placement_text), wrk on loopback" >&2
for round in $(seq 1 "$rounds"); do
  for index in "${!cases[@]}"; do
    # Rotate the order so that no server always runs first (or last) in a round.
    for k in "${!servers[@]}"; do
      s="${servers[$(( (k + round + index) % ${#servers[@]} ))]}"
      run_case "$s" "$index" "$round"
    done
  done
  echo "  round $round of $rounds done" >&2
done

# median of the rounds' values of field F (1 rps, 2 p99, 3 cpu)
case_median() {
  local server="$1" index="$2" field="$3" values=()
  for round in $(seq 1 "$rounds"); do
    values+=("$(awk -v f="$field" '{print $f}' <<<"${results[$server|$index|$round]}")")
  done
  median "${values[@]}"
}

# ratios RATIO-FIELD SERVER-A SERVER-B CASE: the per-round ratios a/b of a field, one per line
ratios() {
  local field="$1" a="$2" b="$3" index="$4"
  for round in $(seq 1 "$rounds"); do
    awk -v f="$field" -v x="${results[$a|$index|$round]}" -v y="${results[$b|$index|$round]}" 'BEGIN {
      split(x, xa, " "); split(y, ya, " "); printf "%.3f\n", (ya[f] > 0 ? xa[f] / ya[f] : 0) }'
  done
}
paired() { median $(ratios "$@"); }
round_list() { ratios "$@" | paste -sd ' ' -; }

printf '\n%-38s %10s %10s %10s %9s %9s   %s\n' "case (median of rounds)" brevant nginx lighttpd "vs nginx" "vs lighttpd" "p99 ms: brevant / nginx / lighttpd"
for index in "${!cases[@]}"; do
  IFS='|' read -r name path conns extra <<<"${cases[$index]}"
  b="$(case_median brevant "$index" 1)"; n="$(case_median nginx "$index" 1)"; l="$(case_median lighttpd "$index" 1)"
  bp="$(case_median brevant "$index" 2)"; np="$(case_median nginx "$index" 2)"; lp="$(case_median lighttpd "$index" 2)"
  rn="$(paired 1 brevant nginx "$index")"; rl="$(paired 1 brevant lighttpd "$index")"
  awk -v name="$name" -v b="$b" -v n="$n" -v l="$l" -v rn="$rn" -v rl="$rl" -v bp="$bp" -v np="$np" -v lp="$lp" 'BEGIN {
    printf "%-38s %10.0f %10.0f %10.0f %9.2f %9.2f   %.2f / %.2f / %.2f\n", name, b, n, l, rn, rl, bp, np, lp }'
  if [ "$path" = /1m.bin ]; then
    cpu="$(case_median brevant "$index" 3)"
    awk -v b="$b" -v n="$n" -v l="$l" -v cpu="$cpu" -v s="$seconds" 'BEGIN {
      printf "%-38s %10.0f %10.0f %10.0f   MiB/s; brevant CPU %.2f s per %d s run (%.0f%% of one core)\n",
        "  1 MiB as MiB/s", b, n, l, cpu, s, cpu / s * 100 }'
  fi
done
echo "(vs nginx, vs lighttpd: medians of the per-round ratios)"

echo
printf '%-38s %10s %10s %9s   %s\n' "access log (median of rounds)" "log off" "log on" "on / off" "p99 ms: off / on"
for index in "${!cases[@]}"; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  awk -v name="$name" -v off="$(case_median brevant "$index" 1)" -v on="$(case_median logged "$index" 1)" \
    -v r="$(paired 1 logged brevant "$index")" -v po="$(case_median brevant "$index" 2)" -v pl="$(case_median logged "$index" 2)" \
    'BEGIN { printf "%-38s %10.0f %10.0f %9.2f   %.2f / %.2f\n", name, off, on, r, po, pl }'
done
echo "(on / off: median of the per-round ratios; $logged_lines access log lines written in all)"

echo
printf '%-38s %10s %10s %10s %10s\n' "server CPU per request, us (median)" brevant "+log" nginx lighttpd
for index in "${!cases[@]}"; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  line="$(printf '%-38s' "$name")"
  for s in "${servers[@]}"; do
    values=()
    for round in $(seq 1 "$rounds"); do
      values+=("$(awk -v t="$seconds" '{ printf "%.3f", ($1 > 0 ? $3 * 1e6 / ($1 * t) : 0) }' <<<"${results[$s|$index|$round]}")")
    done
    line+="$(printf ' %10.2f' "$(median "${values[@]}")")"
  done
  echo "$line"
done

rss_kib="$(awk '/^VmRSS/ {print $2}' "/proc/$brevant_pid/status")"
awk -v k="$rss_kib" 'BEGIN { printf "\nbrevant resident memory after the run: %.1f MiB (target: under 50 MiB)\n", k / 1024 }'

if [ -n "$(syscall_counter "$brevant_pid")" ]; then
  echo
  echo "brevant system calls per request ($(syscall_counter_text "$brevant_pid") over a short run of each case; the most frequent)"
  for index in "${!cases[@]}"; do
    IFS='|' read -r name path conns extra <<<"${cases[$index]}"
    args=(-t1 -c"$conns" -d2s)
    if [ -n "$extra" ]; then
      header="${extra#-H }"
      args+=(-H "${header%%:*}: ${header#*:}")
    fi
    printf '%-38s %s\n' "$name" \
      "$(syscalls_per_request "$brevant_pid" wrk "${args[@]}" "http://127.0.0.1:${port[brevant]}$path")"
  done
fi

# --- the targets -----------------------------------------------------------------------------------
# check NAME OK: prints one verdict line and counts the misses
misses=0
check() {
  if [ "$2" = 1 ]; then printf '  met      %s\n' "$1"; else printf '  NOT MET  %s\n' "$1"; misses=$((misses + 1)); fi
}
echo
echo "Targets (median of the per-round ratios; each round's ratios in brackets):"
for index in 0 1 2 3; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  what="requests/s"
  [ "$index" = 3 ] && what="MiB/s"
  r="$(paired 1 brevant nginx "$index")"
  check "$name: $what ${r}x nginx (>= 1.0) [$(round_list 1 brevant nginx "$index")]" \
    "$(awk -v r="$r" 'BEGIN { print (r >= 1.0) ? 1 : 0 }')"
  if [ "$index" != 3 ]; then
    r="$(paired 2 brevant nginx "$index")"
    check "$name: p99 ${r}x nginx (<= 1.5) [$(round_list 2 brevant nginx "$index")]" \
      "$(awk -v r="$r" 'BEGIN { print (r <= 1.5) ? 1 : 0 }')"
  fi
done
# Beside lighttpd: the keep-alive cases and "Connection: close"; the 304 beside nginx too.
for index in 0 1 2 3 4; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  r="$(paired 1 brevant lighttpd "$index")"
  check "$name: requests/s ${r}x lighttpd (>= 1.0) [$(round_list 1 brevant lighttpd "$index")]" \
    "$(awk -v r="$r" 'BEGIN { print (r >= 1.0) ? 1 : 0 }')"
done
for index in 4 6; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  r="$(paired 1 brevant nginx "$index")"
  check "$name: requests/s ${r}x nginx (>= 1.0) [$(round_list 1 brevant nginx "$index")]" \
    "$(awk -v r="$r" 'BEGIN { print (r >= 1.0) ? 1 : 0 }')"
done
for index in 0 1 2 3; do
  IFS='|' read -r name _ <<<"${cases[$index]}"
  r="$(paired 1 logged brevant "$index")"
  check "$name: access log on ${r}x off (>= 0.90) [$(round_list 1 logged brevant "$index")]" \
    "$(awk -v r="$r" 'BEGIN { print (r >= 0.90) ? 1 : 0 }')"
done
check "resident memory $(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB (< 50)" \
  "$(awk -v k="$rss_kib" 'BEGIN { print (k < 50 * 1024) ? 1 : 0 }')"
echo "  (the listing is reported above, without a target.)"
echo "Targets missed: $misses"
