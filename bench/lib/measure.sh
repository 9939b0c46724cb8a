# Measuring helpers shared by the benchmark scripts (source it; bash).
#   median V...                      the median of numbers (the mean of the middle two for an even count)
#   cpu_ticks PID...                 user + system clock ticks of the processes and of their children
#                                    (a forking peer's workers); ticks_to_us_per_request converts
#   wrk_measured "PID..." URL ARG... one wrk run: prints "requests/s p99-ms CPU-us-per-request"
#   syscall_counter[_text] PID       what counts the calls: perf, strace or nothing (and its heading text)
#   syscalls_per_request PID CMD...  runs CMD (a load that prints wrk's or h2load's summary) while the
#                                    system calls of PID's threads are counted; prints calls per request
#                                    and the most frequent
#   on_server_cores CMD... &         runs CMD on the servers' cores, in the background or a subshell only
#                                    (it execs, so that $! is the server's pid)
#   bench_server_core_count          how many cores every server gets (nginx's and PHP's workers too)
#   bench_load_core_count            how many cores the load generator has to itself (0: it shares them)
#   bench_placement_text             where servers and load run, for the scripts' headings
#   bench_machine_cores              the machine's cores (nproc counts only the load's)
#   hold_idle_connections PORT N DIR opens N keep-alive connections to PORT, one request each
#                                    (bench/idle_connections.py, its output in DIR/idle.out), and holds
#                                    them idle until release_idle_connections; false when they could not
#                                    all be opened. The holder's pid is $idle_holder.
# Placement: on a machine of four cores or more, every server (brevant and its peers alike) runs on
# the same first $BENCH_SERVER_CORES (default 2) cores this script may use, and the script itself with
# everything it starts otherwise (wrk, h2load, curl) on the others. So each server gets the same cores
# whatever the machine has, and the load generator does not take its time from them: the verdicts of a
# 2-core and a 16-core machine compare. On fewer cores all share every core, as they always did.
# The calls are counted with perf's system-call tracepoints where perf may use them (root, or a low
# perf_event_paranoid), else with strace -c -f. strace stops the server at every call, which changes
# what is counted: a client's request is then always there when a connection is accepted, so the
# calls of a connection that has to wait for it do not show. No speed figure comes from a counted run.

measure_clk_tck="$(getconf CLK_TCK)"

measure_usable_cores() { python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))'; }
bench_machine_cores="$(getconf _NPROCESSORS_ONLN)"
measure_place() {
  local cores wanted
  IFS=',' read -r -a cores <<<"$(measure_usable_cores)"
  wanted="${BENCH_SERVER_CORES:-2}"
  bench_server_cores=""
  bench_server_core_count="${#cores[@]}"
  bench_load_core_count=0
  bench_placement_text="servers and load share all ${#cores[@]} cores"
  if [ "${#cores[@]}" -ge 4 ] && [ "$wanted" -lt "${#cores[@]}" ]; then
    bench_server_cores="$(IFS=','; echo "${cores[*]:0:$wanted}")"
    local load
    load="$(IFS=','; echo "${cores[*]:$wanted}")"
    bench_server_core_count="$wanted"
    bench_load_core_count=$((${#cores[@]} - wanted))
    bench_placement_text="servers on cores $bench_server_cores, load generator on cores $load"
    command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
    taskset -pc "$load" $$ >/dev/null
  fi
}
measure_place

hold_idle_connections() {
  local port="$1" count="$2" dir="$3"
  rm -f "$dir/hold" && mkfifo "$dir/hold"
  python3 bench/idle_connections.py "$port" "$count" <"$dir/hold" >"$dir/idle.out" &
  idle_holder=$!
  exec 9>"$dir/hold"  # keeps the holder's stdin open
  for _ in $(seq 600); do grep -q ready "$dir/idle.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$dir/idle.out"
}
release_idle_connections() {
  exec 9>&-
  wait "$idle_holder" 2>/dev/null || true
  idle_holder=""
}

on_server_cores() {
  if [ -n "$bench_server_cores" ]; then exec taskset -c "$bench_server_cores" "$@"; else exec "$@"; fi
}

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

# The calls perf counts one by one; the rest show as "other" (the total comes from raw_syscalls).
measure_syscall_names=(read recvfrom recvmsg write writev sendto sendmsg sendfile64 pread64 openat close
  newfstatat fstat statx faccessat faccessat2 fcntl getdents64 lseek accept4 epoll_wait epoll_pwait epoll_ctl ioctl shutdown setsockopt
  timerfd_settime futex mmap munmap madvise brk getpid clone3 wait4 pipe2 dup2 rt_sigprocmask
  clone dup3 close_range execve rt_sigaction setpgid waitid poll kill chdir)

perf_counts_syscalls() {
  [ -r /sys/kernel/tracing/events/raw_syscalls/sys_enter/id ] || [ -r /sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id ] || return 1
  perf stat -e raw_syscalls:sys_enter -p "$1" -- sleep 0.01 >/dev/null 2>&1
}

# syscall_counter PID: what syscalls_per_request counts with ("perf" or "strace"), empty when neither.
syscall_counter() {
  if command -v perf >/dev/null && perf_counts_syscalls "$1"; then echo perf
  elif command -v strace >/dev/null; then echo strace
  fi
}

# syscall_counter_text PID: the counter as the scripts' headings name it.
syscall_counter_text() {
  case "$(syscall_counter "$1")" in
    perf) echo "perf's system-call tracepoints" ;;
    strace) echo "strace -c -f" ;;
  esac
}

syscalls_per_request() {
  local pid="$1" trace out requests tool
  shift
  trace="$(mktemp)"
  tool="$(syscall_counter "$pid")"
  if [ "$tool" = perf ]; then
    local events="raw_syscalls:sys_enter" name
    for name in "${measure_syscall_names[@]}"; do
      [ -e "/sys/kernel/tracing/events/syscalls/sys_enter_$name" ] && events+=",syscalls:sys_enter_$name"
    done
    perf stat -x, -e "$events" -p "$pid" -o "$trace" 2>/dev/null &
  else
    strace -c -f -p "$pid" -o "$trace" 2>/dev/null &
  fi
  local counter=$!
  sleep 0.5
  out="$("$@" 2>&1)" || true
  kill -INT "$counter" 2>/dev/null || true
  wait "$counter" 2>/dev/null || true
  requests="$(awk '/requests in/ {print $1} /^requests:/ {print $8}' <<<"$out" | head -1)"
  python3 - "$tool" "$trace" "${requests:-0}" <<'PY'
import sys
tool, path, requests = sys.argv[1], sys.argv[2], int(sys.argv[3])
calls = {}
total = None
for line in open(path):
    if tool == "perf":
        f = line.strip().split(",")
        if len(f) < 3 or not f[0].isdigit():
            continue
        if f[2] == "raw_syscalls:sys_enter":
            total = int(f[0])
        elif int(f[0]) > 0:
            calls[f[2].split("sys_enter_")[-1]] = int(f[0])
    else:
        f = line.split()
        if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
            calls[f[-1]] = int(f[3])
if total is not None and total > sum(calls.values()):
    calls["other"] = total - sum(calls.values())
if requests == 0 or not calls:
    print("(no count)")
else:
    top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
    print(f"{sum(calls.values()) / requests:5.1f}   " + ", ".join(f"{k} {v / requests:.1f}" for k, v in top))
PY
  rm -f "$trace"
}
