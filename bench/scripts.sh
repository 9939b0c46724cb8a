#!/usr/bin/env bash
# Script page benchmark. First the phases of a script request's interpreter state (bench program
# script_state_bench). Then wrk on loopback, 50 keep-alive connections, side by side: a hello-world .lua
# page and a .lsp page with three blocks on brevant, the same two pages on PHP's built-in server
# (php -S) and in nginx with its Lua module (content_by_lua_block, code cache on), each with a worker per
# server core (bench/lib/measure.sh places the servers and the load).
# The page runs go in rounds, the three servers one after another in a rotating order; a ratio is the
# median of the per-round ratios (each taken between runs made next to each other), which a shared
# machine's drift between rounds does not skew; every round's ratio is printed too.
# Last, the server's resident memory after 10,000 and after 100,000 script requests.
# Usage: bench/scripts.sh [seconds per run, default 10] [rounds, default 3]
#   (needs wrk, php, nginx with the Lua module)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-10}"
rounds="${2:-3}"
build="${BREVANT_BUILD_DIR:-build}"
for tool in wrk php nginx curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
lua_module=/usr/lib/nginx/modules/ngx_http_lua_module.so
[ -f "$lua_module" ] || { echo "the nginx Lua module is missing (libnginx-mod-http-lua)" >&2; exit 1; }

cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target brevant script_state_bench -j2 >/dev/null
binary="$build/brevant"

work="$(mktemp -d)"
pids=()
cleanup() {
  # php -S forks its workers: they go with their parent.
  for pid in "${pids[@]}"; do pkill -P "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_up() {
  for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "server at $1 did not start" >&2; exit 1
}
# measured URL PIDS: a warm-up, then "requests/s p99-ms CPU-us-per-request" of one run
measured() {
  wrk -t2 -c50 -d2s "$1" >/dev/null
  wrk_measured "$2" "$1" -t2 -c50 -d"${seconds}s" || exit 1
}
# wrk (one thread) ends after $1 responses; a stopped wrk thread would still wait out the duration.
cat >"$work/count.lua" <<'WRK'
local limit = tonumber(os.getenv("REQUESTS"))
local seen = 0
function response() seen = seen + 1 if seen >= limit then os.exit(0) end end
WRK
requests() { REQUESTS="$1" wrk -t1 -c50 -d300s -s "$work/count.lua" "$2" >/dev/null; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

"$build/script_state_bench" 20000
echo

# The pages. All three servers produce the same bytes for each (PHP drops a line feed right after "?>").
mkdir -p "$work/brevant" "$work/php" "$work/nginx/logs"
printf '%s' "print('Hello, world')" >"$work/brevant/hello.lua"
printf '%s' "<?php echo 'Hello, world';" >"$work/php/hello.php"
cat >"$work/brevant/three.lsp" <<'PAGE'
<!DOCTYPE html>
<html><head><title><?lua title = 'Three blocks' print(title) ?></title></head>
<body><ul>
<?lua for i = 1, 5 do print('<li>item ' .. i .. '</li>') end ?>
</ul><p><?lua print(#title * 2) ?></p></body></html>
PAGE
cat >"$work/php/three.php" <<'PAGE'
<!DOCTYPE html>
<html><head><title><?php $title = 'Three blocks'; echo $title, "\n"; ?></title></head>
<body><ul>
<?php for ($i = 1; $i <= 5; $i++) { echo '<li>item ' . $i . "</li>\n"; } ?>

</ul><p><?php echo strlen($title) * 2, "\n"; ?></p></body></html>
PAGE
port="$(free_port)"
php_port="$(free_port)"
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ndk_http_module.so;
load_module $lua_module;
worker_processes $bench_server_core_count;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  lua_code_cache on;
  server {
    listen 127.0.0.1:$nginx_port;
    default_type text/plain;
    location = /hello { content_by_lua_block { ngx.print('Hello, world') } }
    location = /three {
      default_type text/html;
      content_by_lua_block {
        local out = {}
        out[#out + 1] = '<!DOCTYPE html>\n<html><head><title>'
        local title = 'Three blocks'
        out[#out + 1] = title .. '\n'
        out[#out + 1] = '</title></head>\n<body><ul>\n'
        for i = 1, 5 do out[#out + 1] = '<li>item ' .. i .. '</li>\n' end
        out[#out + 1] = '\n</ul><p>'
        out[#out + 1] = (#title * 2) .. '\n'
        out[#out + 1] = '</p></body></html>\n'
        ngx.print(table.concat(out))
      }
    }
  }
}
CONF

on_server_cores "$binary" -dir "$work/brevant" -port "$port" 2>"$work/brevant.log" &
brevant_pid=$!
pids+=($brevant_pid)
(cd "$work/php" && PHP_CLI_SERVER_WORKERS=$bench_server_core_count on_server_cores php -S "127.0.0.1:$php_port" >"$work/php.log" 2>&1) &
php_pid=$!
pids+=($php_pid)
on_server_cores nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/logs/start.log" &
nginx_pid=$!
pids+=($nginx_pid)
wait_up "http://127.0.0.1:$port/hello.lua"
wait_up "http://127.0.0.1:$php_port/hello.php"
wait_up "http://127.0.0.1:$nginx_port/hello"

same() {
  [ "$(curl -s "$1")" = "$(curl -s "$2")" ] || { echo "different answers from $1 and $2" >&2; exit 1; }
}
same "http://127.0.0.1:$port/hello.lua" "http://127.0.0.1:$php_port/hello.php"
same "http://127.0.0.1:$port/hello.lua" "http://127.0.0.1:$nginx_port/hello"
same "http://127.0.0.1:$port/three.lsp" "http://127.0.0.1:$php_port/three.php"
same "http://127.0.0.1:$port/three.lsp" "http://127.0.0.1:$nginx_port/three"

# The pages and their URLs on each server.
declare -A url=(
  [hello|brevant]="http://127.0.0.1:$port/hello.lua" [hello|php]="http://127.0.0.1:$php_port/hello.php"
  [hello|nginx]="http://127.0.0.1:$nginx_port/hello"
  [three|brevant]="http://127.0.0.1:$port/three.lsp" [three|php]="http://127.0.0.1:$php_port/three.php"
  [three|nginx]="http://127.0.0.1:$nginx_port/three"
)
servers=(brevant php nginx)
declare -A server_pid=([brevant]=$brevant_pid [php]=$php_pid [nginx]=$nginx_pid)
declare -A result
for round in $(seq 1 "$rounds"); do
  for page in hello three; do
    for k in 0 1 2; do
      server="${servers[$(( (k + round) % 3 ))]}"
      result["$page|$server|$round"]="$(measured "${url[$page|$server]}" "${server_pid[$server]}")"
    done
  done
done

# field PAGE SERVER ROUND F: field F (1 requests/s, 2 p99 ms, 3 CPU us per request) of one run
field() { awk -v f="$4" '{print $f}' <<<"${result[$1|$2|$3]}"; }
median_field() { median $(for r in $(seq 1 "$rounds"); do field "$1" "$2" "$r" "$3"; done); }
median_rps() { median_field "$1" "$2" 1; }
round_ratios() {
  for r in $(seq 1 "$rounds"); do
    awk -v a="$(field "$1" brevant "$r" 1)" -v b="$(field "$1" "$2" "$r" 1)" 'BEGIN { printf "%.2f\n", a / b }'
  done
}
paired() { median $(round_ratios "$1" "$2"); }
printf 'Script pages, wrk -t2 -c50 keep-alive, %s s per run, %s rounds, %s cores, %s (requests/s: medians of the rounds)\n' \
  "$seconds" "$rounds" "$bench_machine_cores" "$bench_placement_text"
printf '  %-34s %12s %12s %14s\n' "" "brevant" "php -S ($bench_server_core_count)" "nginx+Lua ($bench_server_core_count)"
printf '  %-34s %12.0f %12.0f %14.0f requests/s\n' "hello world (.lua / .php / block)" \
  "$(median_rps hello brevant)" "$(median_rps hello php)" "$(median_rps hello nginx)"
printf '  %-34s %12.0f %12.0f %14.0f requests/s\n' "three blocks (.lsp / .php / block)" \
  "$(median_rps three brevant)" "$(median_rps three php)" "$(median_rps three nginx)"
for page in hello three; do
  printf '  %-34s %12s %12s %14s us\n' "server CPU per request, $page" \
    "$(median_field "$page" brevant 3)" "$(median_field "$page" php 3)" "$(median_field "$page" nginx 3)"
done
for page in hello three; do
  printf '  %s:  brevant / php %sx (target >= 3) [%s], brevant / nginx+Lua %sx (target >= 0.8) [%s]\n' "$page" \
    "$(paired "$page" php)" "$(round_ratios "$page" php | paste -sd ' ' -)" \
    "$(paired "$page" nginx)" "$(round_ratios "$page" nginx | paste -sd ' ' -)"
done
if [ -n "$(syscall_counter "$brevant_pid")" ]; then
  echo "  brevant system calls per request ($(syscall_counter_text "$brevant_pid") over a short run; the most frequent):"
  printf '    hello .lua   %s\n' "$(syscalls_per_request "$brevant_pid" wrk -t2 -c50 -d2s "${url[hello|brevant]}")"
  printf '    three .lsp   %s\n' "$(syscalls_per_request "$brevant_pid" wrk -t2 -c50 -d2s "${url[three|brevant]}")"
fi
echo

# Memory: a fresh server, its RSS after 10,000 and after 100,000 script requests.
kill "$brevant_pid"; wait "$brevant_pid" 2>/dev/null || true
port="$(free_port)"
on_server_cores "$binary" -dir "$work/brevant" -port "$port" 2>"$work/brevant2.log" &
brevant_pid=$!
pids+=($brevant_pid)
wait_up "http://127.0.0.1:$port/hello.lua"
start_kb="$(rss_kb "$brevant_pid")"
requests 5000 "http://127.0.0.1:$port/hello.lua"
requests 5000 "http://127.0.0.1:$port/three.lsp"
at10k_kb="$(rss_kb "$brevant_pid")"
requests 45000 "http://127.0.0.1:$port/hello.lua"
requests 45000 "http://127.0.0.1:$port/three.lsp"
at100k_kb="$(rss_kb "$brevant_pid")"
printf 'Resident memory of the server (half .lua, half .lsp requests)\n'
printf '  at start %8s KB   after 10,000 %8s KB   after 100,000 %8s KB\n' "$start_kb" "$at10k_kb" "$at100k_kb"
