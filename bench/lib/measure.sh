# Measuring helpers shared by the benchmark scripts (source it; bash).
#   median V...                      the median of numbers (the mean of the middle two for an even count)
#   cpu_ticks PID...                 user + system clock ticks of the processes and of their children
#                                    (a forking peer's workers); ticks_to_us_per_request converts
#   wrk_measured "PID..." URL ARG... one wrk run: prints "requests/s p99-ms CPU-us-per-request"
#   syscalls_per_request PID CMD...  runs CMD (a load that prints wrk's or h2load's summary) under
#                                    strace -c -f on PID; prints calls per request and the most frequent
# strace slows a server down, so no speed figure comes from a traced run.

measure_clk_tck="$(getconf CLK_TCK)"

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

cpu_ticks() {
  local total=0 pid
  for pid in "$@" $(for p in "$@"; do pgrep -P "$p" || true; done); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

# ticks_to_us_per_request TICKS REQUESTS
ticks_to_us_per_request() {
  awk -v t="$1" -v n="$2" -v hz="$measure_clk_tck" 'BEGIN { printf "%.1f", (n > 0 ? t / hz * 1e6 / n : 0) }'
}

# Converts a wrk latency ("812.00us", "1.23ms", "2.01s") to milliseconds.
wrk_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); printf "%.3f", v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); printf "%.3f", v }
    else if (v ~ /m$/) { sub(/m$/, "", v); printf "%.3f", v * 60000 }
    else { sub(/s$/, "", v); printf "%.3f", v * 1000 } }'
}

wrk_measured() {
  local pids="$1" url="$2" before after out requests rps p99
  shift 2
  # shellcheck disable=SC2086
  before="$(cpu_ticks $pids)"
  out="$(wrk --latency "$@" "$url" 2>&1)"
  # shellcheck disable=SC2086
  after="$(cpu_ticks $pids)"
  grep -q '^Requests/sec' <<<"$out" || { echo "wrk failed on $url: $out" >&2; return 1; }
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  rps="$(awk '/^Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(wrk_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  echo "$rps $p99 $(ticks_to_us_per_request $((after - before)) "$requests")"
}

syscalls_per_request() {
  local pid="$1" trace out requests
  shift
  trace="$(mktemp)"
  strace -c -f -p "$pid" -o "$trace" 2>/dev/null &
  local tracer=$!
  sleep 0.5
  out="$("$@" 2>&1)" || true
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  requests="$(awk '/requests in/ {print $1} /^requests:/ {print $8}' <<<"$out" | head -1)"
  python3 - "$trace" "${requests:-0}" <<'PY'
import sys
path, requests = sys.argv[1], int(sys.argv[2])
calls = {}
for line in open(path):
    f = line.split()
    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
        calls[f[-1]] = int(f[3])
if requests == 0 or not calls:
    print("(no count)")
else:
    top = sorted(calls.items(), key=lambda kv: -kv[1])[:7]
    print(f"{sum(calls.values()) / requests:5.1f}   " + ", ".join(f"{k} {v / requests:.1f}" for k, v in top))
PY
  rm -f "$trace"
}
