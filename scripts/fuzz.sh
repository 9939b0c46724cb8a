#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each briefly from its kept corpus
# (fuzz/<target>_corpus). Exit status non-zero when a fuzzer finds a crash, a leak or undefined behaviour.
#   FUZZ_SECONDS    run time of each target (default 30)
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   FUZZ_TARGETS    the targets to run (default: all, "request path h2")
#   FUZZ_KEEP=1     merge what the run found into the kept corpus (for long runs by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
out="${FUZZ_BUILD_DIR:-build-fuzz}"
targets="${FUZZ_TARGETS:-request path h2}"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -DBOOST_ENABLE_ASSERT_HANDLER -Isrc)

sources_of() {
  case "$1" in
    request) echo src/http/request_parser.cpp src/http/headers.cpp src/http/url_decode.cpp src/http/request.cpp \
      src/http/sniff.cpp src/handlers/files/byte_ranges.cpp ;;
    path) echo src/http/url_decode.cpp src/handlers/route.cpp src/base/folium.cpp \
      src/handlers/cgi/cgi_target.cpp src/base/path.cpp src/platform/file_name.cpp ;;
    h2) echo src/http/h2/*.cpp src/http/headers.cpp src/http/url_decode.cpp \
      src/http/request.cpp src/http/sniff.cpp src/http/response_framing.cpp src/http/response_writer.cpp \
      src/http/blocking.cpp src/http/reactor.cpp src/http/transport.cpp src/http/fd_wait.cpp src/http/connection.cpp \
      src/http/connection_response.cpp src/http/tls.cpp src/http/body_buffer.cpp src/http/input_buffer.cpp \
      src/http/request_parser.cpp src/base/http_date.cpp src/base/civil_date.cpp src/base/fd_write.cpp \
      src/base/log.cpp src/base/system_error.cpp src/platform/temp_file.cpp ;;
    *) echo "unknown fuzz target $1" >&2; return 1 ;;
  esac
}

status=0
for target in $targets; do
  mkdir -p "$out/$target/corpus"
  cp -n fuzz/"$target"_corpus/* "$out/$target/corpus/" 2>/dev/null || true
  # shellcheck disable=SC2046
  clang++ "${flags[@]}" fuzz/"$target"_fuzzer.cpp $(sources_of "$target") -lfmt -lnghttp2 -lssl -lcrypto -o "$out/$target/fuzzer"
  echo "fuzzing $target for ${seconds}s"
  if ! "$out/$target/fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/$target/" "$out/$target/corpus" 2>"$out/$target/fuzz.log"; then
    status=1
    tail -n 60 "$out/$target/fuzz.log"
    echo "$target fuzzer failed; the input is in $out/$target/" >&2
    continue
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$out/$target/fuzz.log" || true
  if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    mkdir -p fuzz/"$target"_corpus
    "$out/$target/fuzzer" -merge=1 fuzz/"$target"_corpus "$out/$target/corpus" 2>>"$out/$target/merge.log"
  fi
done
exit $status
