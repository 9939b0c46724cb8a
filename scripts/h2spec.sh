#!/usr/bin/env bash
# HTTP/2 conformance: builds h2spec (the third-party suite, from ../shared/tools/h2spec with Debian's Go
# packages, installed here when missing) and runs all of it against a brevant started over TLS on a free
# port, then prints its summary line ("146 tests, 146 passed, 0 skipped, 0 failed"). Exit status is
# h2spec's: non-zero when a test failed.
#   BREVANT_BINARY  the server (default build/brevant)
#   H2SPEC_SOURCE   the suite's source folder (default ../shared/tools/h2spec)
#   H2SPEC_VERBOSE=1  every test's frames, not only the failures
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${BREVANT_BINARY:-build/brevant}"
source_dir="${H2SPEC_SOURCE:-../shared/tools/h2spec}"
[ -x "$binary" ] || { echo "missing $binary: build it first (scripts/build.sh)" >&2; exit 1; }
binary="$(realpath "$binary")"
[ -f "$source_dir/build.sh" ] || { echo "missing $source_dir/build.sh" >&2; exit 1; }

packages=(golang-go golang-github-fatih-color-dev golang-github-spf13-cobra-dev golang-golang-x-net-dev)
missing=()
for p in "${packages[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p"); done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

sh "$source_dir/build.sh" "$work/bin" >/dev/null
mkdir -p "$work/site"
echo "<p>h2spec</p>" >"$work/site/index.html"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
(cd "$work" && exec "$binary" -https -dir site -port "$port" 2>"$work/server.log") &
server_pid=$!
for _ in $(seq 1 300); do
  curl -sk -o /dev/null "https://127.0.0.1:$port/" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done

args=(-h 127.0.0.1 -p "$port" -t -k -o 5)
[ "${H2SPEC_VERBOSE:-0}" = 1 ] && args+=(-v)
status=0
"$work/bin/h2spec" "${args[@]}" >"$work/h2spec.out" 2>&1 || status=$?
# The failures (each with what was expected and what came), then the summary line.
sed -n '/^Failures:/,$p' "$work/h2spec.out" | grep -v '^Finished in' | grep -vE '^[0-9]+ tests, ' || true
grep -E '^[0-9]+ tests, [0-9]+ passed' "$work/h2spec.out" || { cat "$work/h2spec.out"; exit 1; }
exit "$status"
