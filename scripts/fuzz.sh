#!/usr/bin/env bash
# Builds the libFuzzer target for request parsing with clang and runs it briefly.
# Exit status non-zero when the fuzzer finds a crash, a leak or undefined behaviour.
#   FUZZ_SECONDS   run time (default 30)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
out="${FUZZ_BUILD_DIR:-build-fuzz}"
mkdir -p "$out/corpus"
cp -n fuzz/request_corpus/* "$out/corpus/" 2>/dev/null || true

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DBOOST_ENABLE_ASSERT_HANDLER \
  -Isrc fuzz/request_fuzzer.cpp src/http/request_parser.cpp src/http/headers.cpp src/http/url_decode.cpp \
  src/http/request.cpp src/http/sniff.cpp -o "$out/request_fuzzer"

echo "fuzzing request parsing for ${seconds}s"
"$out/request_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" 2>"$out/fuzz.log" || {
  status=$?
  tail -n 60 "$out/fuzz.log"
  echo "request fuzzer failed (status $status); the input is in $out/" >&2
  exit "$status"
}
grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$out/fuzz.log" || true
