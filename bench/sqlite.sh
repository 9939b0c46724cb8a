#!/usr/bin/env bash
# SQLite benchmark: requests/s of a server page that runs one SELECT of 20 rows and prints them as an
# HTML table, under 50 keep-alive connections (wrk), beside PHP's built-in server running the same page
# with its SQLite3 class (2 workers); then the rows/s of a script that inserts 10,000 rows in one
# transaction and of one that reads them back.
# The page runs go in rounds, the two servers in turn (the first alternating); the ratio is the median of
# the per-round ratios, each round's printed beside it, with each server's CPU time per request and
# brevant's system calls per request.
# Usage: bench/sqlite.sh [seconds per run, default 10] [rounds, default 3]
#   (needs build/brevant, wrk, sqlite3, php)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-10}"
rounds="${2:-3}"
binary="${BREVANT_BINARY:-build/brevant}"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
for tool in wrk sqlite3 php curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
php -r 'exit(class_exists("SQLite3") ? 0 : 1);' || { echo "php8.2-sqlite3 is missing" >&2; exit 1; }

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

# The same database for both servers: 100 items, of which the pages show 20.
mkdir -p "$work/brevant" "$work/php"
{
  echo "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL, added DATETIME);"
  echo "BEGIN;"
  for i in $(seq 100); do echo "INSERT INTO items VALUES($i, 'item number $i', $i.25, '2024-05-01 12:00:00');"; done
  echo "COMMIT;"
} | sqlite3 "$work/brevant/data.db"
cp "$work/brevant/data.db" "$work/php/data.db"

cat >"$work/brevant/list.lsp" <<'PAGE'
<!DOCTYPE html>
<html><body><table>
<?lua
for _, row in ipairs(sqlite_query("SELECT id, name, price, added FROM items ORDER BY id LIMIT 20")) do
  print("<tr><td>" .. row.id .. "</td><td>" .. row.name .. "</td><td>" .. row.price .. "</td><td>" .. row.added .. "</td></tr>")
end
?>
</table></body></html>
PAGE
cat >"$work/php/list.php" <<'PAGE'
<!DOCTYPE html>
<html><body><table>
<?php
$db = new SQLite3(__DIR__ . '/data.db');
$db->busyTimeout(5000);
$rows = $db->query('SELECT id, name, price, added FROM items ORDER BY id LIMIT 20');
while ($row = $rows->fetchArray(SQLITE3_ASSOC)) {
  echo '<tr><td>' . $row['id'] . '</td><td>' . $row['name'] . '</td><td>' . $row['price'] . '</td><td>' . $row['added'] . "</td></tr>\n";
}
$db->close();
?>
</table></body></html>
PAGE
cat >"$work/brevant/insert.lua" <<'PAGE'
sqlite_exec("CREATE TABLE IF NOT EXISTS bulk(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
sqlite_exec("DELETE FROM bulk")
sqlite_exec("BEGIN")
for i = 1, 10000 do
  local ok, err = sqlite_exec("INSERT INTO bulk(name, n) VALUES('row " .. i .. "', " .. i .. ")")
  if not ok then sqlite_exec("ROLLBACK") print(err) return end
end
sqlite_exec("COMMIT")
print(sqlite_query("SELECT count(*) AS n FROM bulk")[1].n)
PAGE
cat >"$work/brevant/read.lua" <<'PAGE'
local rows = sqlite_query("SELECT id, name, n FROM bulk")
local sum = 0
for _, row in ipairs(rows) do sum = sum + row.n end
print(#rows, " ", sum)
PAGE

port="$(free_port)"
on_server_cores "$binary" -dir "$work/brevant" -port "$port" 2>"$work/brevant.log" &
brevant_pid=$!
pids+=($brevant_pid)
php_port="$(free_port)"
(cd "$work/php" && PHP_CLI_SERVER_WORKERS=$bench_server_core_count on_server_cores php -S "127.0.0.1:$php_port" >"$work/php.log" 2>&1) &
php_pid=$!
pids+=($php_pid)
wait_up "http://127.0.0.1:$port/list.lsp"
wait_up "http://127.0.0.1:$php_port/list.php"

rows_shown="$(curl -s "http://127.0.0.1:$port/list.lsp" | grep -c '<tr>')"
php_rows_shown="$(curl -s "http://127.0.0.1:$php_port/list.php" | grep -c '<tr>')"
[ "$rows_shown" = 20 ] && [ "$php_rows_shown" = 20 ] || { echo "pages show $rows_shown / $php_rows_shown rows" >&2; exit 1; }

declare -A url=([brevant]="http://127.0.0.1:$port/list.lsp" [php]="http://127.0.0.1:$php_port/list.php")
declare -A server_pid=([brevant]=$brevant_pid [php]=$php_pid)
for server in brevant php; do wrk -t2 -c50 -d2s "${url[$server]}" >/dev/null; done
declare -A result
for round in $(seq 1 "$rounds"); do
  order=(brevant php)
  [ $((round % 2)) = 0 ] && order=(php brevant)
  for server in "${order[@]}"; do
    result["$server|$round"]="$(wrk_measured "${server_pid[$server]}" "${url[$server]}" -t2 -c50 -d"${seconds}s")" || exit 1
  done
done
field() { awk -v f="$3" '{print $f}' <<<"${result[$1|$2]}"; }
median_field() { median $(for r in $(seq 1 "$rounds"); do field "$1" "$r" "$2"; done); }
round_ratios=()
for r in $(seq 1 "$rounds"); do
  round_ratios+=("$(awk -v a="$(field brevant "$r" 1)" -v b="$(field php "$r" 1)" 'BEGIN { printf "%.2f", a / b }')")
done
syscalls=""
[ -n "$(syscall_counter "$brevant_pid")" ] && syscalls="$(syscalls_per_request "$brevant_pid" wrk -t2 -c50 -d2s "${url[brevant]}")"

# One request each; curl's total time is the script's run plus one loopback round trip.
timed() { curl -s -o "$work/out" -w '%{time_total}' "$1"; }
insert_s="$(timed "http://127.0.0.1:$port/insert.lua")"
[ "$(cat "$work/out")" = 10000 ] || { echo "insert script said: $(cat "$work/out")" >&2; exit 1; }
read_s="$(timed "http://127.0.0.1:$port/read.lua")"
[ "$(cat "$work/out")" = "10000 50005000" ] || { echo "read script said: $(cat "$work/out")" >&2; exit 1; }

printf 'SQLite page, SELECT of 20 rows as HTML, wrk -t2 -c50, %s s per run, %s rounds, %s cores, %s (medians)\n' \
  "$seconds" "$rounds" "$bench_machine_cores" "$bench_placement_text"
printf '  %-40s %10s %8s %14s\n' "" "requests/s" "p99 ms" "CPU/request"
printf '  %-40s %10.0f %8s %11s us\n' "brevant .lsp" "$(median_field brevant 1)" "$(median_field brevant 2)" \
  "$(median_field brevant 3)"
printf '  %-40s %10.0f %8s %11s us\n' "php -S ($bench_server_core_count workers), SQLite3 class" "$(median_field php 1)" "$(median_field php 2)" \
  "$(median_field php 3)"
printf '  brevant / php: %sx (target: at least 3x) [%s]\n' "$(median "${round_ratios[@]}")" "${round_ratios[*]}"
[ -n "$syscalls" ] && printf '  brevant system calls per request (%s over a short run): %s\n' "$(syscall_counter_text "$brevant_pid")" "$syscalls"
printf 'Script, 10,000 rows through sqlite_exec in one transaction\n'
awk -v t="$insert_s" 'BEGIN { printf "  insert  %8.3f s  %10.0f rows/s\n", t, 10000 / t }'
printf 'Script, the 10,000 rows back through one sqlite_query\n'
awk -v t="$read_s" 'BEGIN { printf "  read    %8.3f s  %10.0f rows/s\n", t, 10000 / t }'
