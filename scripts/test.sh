#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (a local Firebird server),
# and runs the whole test suite: short fuzzing runs, the end-to-end tests against a server built with
# sanitizers, then every test with CTest. Exit status 0 only when every test passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh

started_firebird=0
if [ -x scripts/firebird-server.sh ]; then
  scripts/firebird-server.sh start
  started_firebird=1
fi
cleanup() { [ "$started_firebird" = 1 ] && scripts/firebird-server.sh stop >/dev/null 2>&1 || true; }
trap cleanup EXIT

status=0
# The short fuzzing runs and the sanitizer pass go first so that CTest's summary closes the output.
scripts/fuzz.sh || status=$?
scripts/test-sanitized.sh || status=$?
(cd build && ctest --output-on-failure --timeout 600 -j2) || status=$?
exit $status
