#!/usr/bin/env bash
# Markdown page benchmark. Prints:
#   1. requests/s of brevant serving a 10 KiB and a 200 KiB Markdown page (wrk on loopback, keep-alive;
#      every request reads and converts the document anew), with p99 latency;
#   2. the converter's own throughput beside cmark-gfm as its command line tool runs it (table,
#      strikethrough and autolink attached, arena allocator), on the same texts: in-process in MiB per
#      CPU second (best of alternating runs, the steady state of a server; also beside cmark-gfm with
#      its footnote option, for reference), with the verdict on the 30% limit, and as whole processes
#      converting an 8 MiB file (best of 5, user+system CPU time);
#   3. the converter's wall-clock MiB/s on one thread and on two at once.
# The helper's "repeat" mode gives the same work to valgrind --tool=callgrind for instruction counts.
# Texts: a typical documentation page (prose, lists, code, now and then a table, footnote, definition
# list or formula) and a dense one that uses every extension in every section.
# Usage: bench/markdown.sh [seconds per wrk run, default 5]
#   (needs build/brevant, wrk, cmark-gfm, python3; builds the markdown_bench helper in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.sh
seconds="${1:-5}"
build="${BREVANT_BUILD_DIR:-build}"
binary="${BREVANT_BINARY:-$build/brevant}"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
for tool in wrk cmark-gfm python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
cmake --build "$build" --target markdown_bench -j2 >/dev/null
helper="$build/markdown_bench"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- 1. pages served ----------------------------------------------------------------------------------
site="$work/site"
mkdir -p "$site"
"$helper" generate 10240 >"$site/page10k.md"
"$helper" generate 204800 >"$site/page200k.md"
port="$(free_port)"
on_server_cores "$binary" -dir "$site" -port "$port" 2>/dev/null &
server_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/page10k.md" && break; sleep 0.1; done

echo "== Markdown pages served by brevant (wrk -t2 -c16, ${seconds}s, keep-alive)"
for page in page10k page200k; do
  bytes=$(stat -c %s "$site/$page.md")
  out="$(wrk -t2 -c16 -d"${seconds}s" --latency "http://127.0.0.1:$port/$page.md")"
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")
  printf '%-10s %7d bytes of Markdown: %9s requests/s, p99 %8s, %6.1f MiB/s of Markdown converted %s\n' \
    "$page" "$bytes" "$rps" "$p99" "$(python3 -c "print($rps * $bytes / 1048576)")" "${errors:+($errors)}"
done
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""

# --- 2. the converter beside cmark-gfm ----------------------------------------------------------------
best_cpu() {  # best user+system CPU seconds of 5 runs of the command in "$@", stdin from $input
  python3 - "$input" "$@" <<'PY'
import resource, subprocess, sys
best = None
for _ in range(5):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(sys.argv[1], "rb") as stdin:
        subprocess.run(sys.argv[2:], stdin=stdin, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best = used if best is None else min(best, used)
print(best)
PY
}

for kind in typical dense; do
  flag=""; [ "$kind" = dense ] && flag=dense
  "$helper" generate 1048576 $flag >"$work/$kind-1m.md"
  "$helper" generate 8388608 $flag >"$work/$kind-8m.md"
  echo
  echo "== Converter on a $kind text"
  "$helper" throughput "$work/$kind-1m.md" 3 | sed 's/^/  in-process: /'
  input="$work/$kind-8m.md"
  mib=$(python3 -c "print($(stat -c %s "$input") / 1048576)")
  cli=$(best_cpu cmark-gfm -e table -e strikethrough -e autolink)
  ours=$(best_cpu "$helper" convert)
  python3 - "$mib" "$cli" "$ours" <<'PY'
import sys
mib, cli, ours = map(float, sys.argv[1:])
print(f"  whole processes on {mib:.1f} MiB: cmark-gfm command line {mib / cli:6.1f} MiB per CPU second, "
      f"brevant converter {mib / ours:6.1f} MiB per CPU second ({(ours / cli - 1) * 100:+.0f}% time)")
PY
done
echo
echo "Note: the limit compares the in-process figures with plain cmark-gfm (its command line's extensions,"
echo "its own renderer, its arena). The line \"with cmark-gfm's footnote option on\" is for reference only:"
echo "brevant parses footnotes with that option but resolves them itself instead of cmark-gfm's pass over"
echo "the finished tree. The whole-process figures include start-up, reading and writing."
