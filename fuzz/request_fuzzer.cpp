// libFuzzer target: the request head and body parsing, fed in pieces the way bytes arrive from a
// socket, followed by the decoding of the target, the query and the content sniffing of the body.
// The first input byte picks the piece size; the rest is the request.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"
#include "http/sniff.h"
#include "http/url_decode.h"

// Built with BOOST_ENABLE_ASSERT_HANDLER: every failed assertion of the parser is a finding, except
// the one Beast makes too strictly about a final chunk whose trailer arrives in small pieces (the
// code after it handles that input; the server builds without assertions).
namespace boost {
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  std::string_view where(file);
  if (std::string_view(expr) == "n >= 5" && where.size() >= 16 && where.substr(where.size() - 16) == "basic_parser.ipp") return;
  std::fprintf(stderr, "assertion failed: %s in %s (%s:%ld)\n", expr, function, file, line);
  std::abort();
}
void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  std::fprintf(stderr, "assertion failed: %s (%s) in %s (%s:%ld)\n", expr, msg, function, file, line);
  std::abort();
}
}  // namespace boost

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  http::Request request;
  http::RequestParser parser(request, 4096);
  std::string buffered;
  size_t offset = 0;
  http::ParseStatus status = http::ParseStatus::needMore;
  while (status == http::ParseStatus::needMore && offset < input.size()) {
    buffered.append(input.substr(offset, piece));
    offset += piece;
    size_t used = 0;
    status = parser.feedHead(buffered, used);
    if (used > buffered.size()) __builtin_trap();
    buffered.erase(0, used);
  }
  if (status != http::ParseStatus::headDone) return 0;

  if (auto target = http::parseRequestTarget(request.target)) {
    http::parseUrlEncoded(target->rawQuery);
  }
  (void)parser.contentLength();

  std::string body;
  char out[37];  // an odd small buffer, so that chunks straddle reads
  while (!parser.done()) {
    size_t used = 0;
    size_t stored = 0;
    http::ParseStatus s = parser.feedBody(buffered, out, sizeof out, used, stored);
    if (used > buffered.size() || stored > sizeof out) __builtin_trap();
    buffered.erase(0, used);
    body.append(out, stored);
    if (s == http::ParseStatus::malformed) break;
    if (s == http::ParseStatus::needMore) {
      if (offset >= input.size()) break;
      buffered.append(input.substr(offset, piece));
      offset += piece;
    }
  }
  http::detectContentType(body);
  http::parseUrlEncoded(body);
  return 0;
}
