#!/usr/bin/env bash
# Firebird benchmark: the time of firebird_open + one query + firebird_close from a script (median of
# 200 rounds) beside the same round trip done with the Firebird client library alone, and the rows/s of
# a 1,000-row query of mixed types through firebird_query. Starts the local Firebird server when it is
# not running (and stops it again afterwards).
# Usage: bench/firebird.sh [rounds, default 200]   (needs the packages of scripts/install-deps.sh test)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-200}"
build="${BREVANT_BUILD_DIR:-build}"
folder="${BREVANT_FB_TESTDIR:-/var/lib/brevant-test}"

cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target firebird_bench -j2 >/dev/null

started=0
if ! scripts/firebird-server.sh status 2>/dev/null; then
  scripts/firebird-server.sh start
  started=1
fi
cleanup() { [ "$started" = 1 ] && scripts/firebird-server.sh stop || true; }
trap cleanup EXIT

"$build/firebird_bench" "$folder" "$rounds"
