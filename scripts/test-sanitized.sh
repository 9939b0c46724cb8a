#!/usr/bin/env bash
# The sanitizer pass: the server and the end-to-end tests built with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/, then every end-to-end test (CTest label "e2e") run
# against that server. Exit status non-zero when a test fails or when any sanitized process (the server
# or a test) wrote a report; the reports are printed.
#   SANITIZE_BUILD_DIR  build folder (default build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${SANITIZE_BUILD_DIR:-build-sanitize}"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVANT_SANITIZE=ON >/dev/null
cmake --build "$out" -j"$(nproc)" --target e2e_tests

reports="$(cd "$out" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Each process writes its reports to a file of its own (<prefix>.<pid>); a server stopped by a test ends
# through its orderly shutdown, which runs the leak check.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"

status=0
(cd "$out" && ctest -L e2e --output-on-failure --timeout 600 -j2) || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== sanitizer report $report"
    head -n 80 "$report"
  done
  echo "the sanitized build reported errors (above)" >&2
  status=1
fi
exit $status
