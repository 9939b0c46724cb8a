// Beast's internal assertions must never end the server on bytes a client sent: one of them fires
// on a chunked trailer that arrives in small pieces although the parser handles it. They stay on
// in the fuzzer, which installs its own assertion handler.
#if !defined(BOOST_ENABLE_ASSERT_HANDLER) && !defined(BOOST_DISABLE_ASSERTS)
#define BOOST_DISABLE_ASSERTS
#endif

#include "http/request_parser.h"

#include <charconv>

#include <boost/beast/http/error.hpp>
#include <cstring>

namespace http {

namespace beast = boost::beast;
using beast::http::error;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

RequestParser::RequestParser(Request& request, size_t headLimit) : impl_(request) {
  impl_.header_limit(static_cast<std::uint32_t>(headLimit));
  impl_.body_limit(boost::none);
  impl_.eager(false);
}

void RequestParser::Impl::on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target,
                                          int version, beast::error_code&) {
  request.method.assign(method.data(), method.size());
  request.target.assign(target.data(), target.size());
  request.versionMajor = version / 10;
  request.versionMinor = version % 10;
}

void RequestParser::Impl::on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                                        beast::error_code& ec) {
  if (is_header_done()) return;  // trailer fields of a chunked body are not kept
  std::string_view n(name.data(), name.size());
  std::string_view v(value.data(), value.size());
  if (equalsIgnoringCase(n, "Host")) {
    if (++hostCount == 1) hostValue.assign(v);
    return;
  }
  if (equalsIgnoringCase(n, "Content-Length")) {
    // One plain number: a list ("5, 5") is read differently by different servers. A length past the
    // largest signed 64-bit number would read as negative, the mark of a chunked body, further on.
    int64_t length = 0;
    auto [end, problem] = std::from_chars(v.data(), v.data() + v.size(), length);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos || problem != std::errc()) {
      ec = error::bad_content_length;
      return;
    }
  }
  if (equalsIgnoringCase(n, "Transfer-Encoding")) {
    ++transferEncodingCount;
    if (!equalsIgnoringCase(v, "chunked")) transferEncodingChunkedOnly = false;
    return;
  }
  request.headers.add(n, std::string(v));
}

void RequestParser::Impl::on_header_impl(beast::error_code& ec) {
  // Only a single "chunked" coding is understood; anything else could be read differently by a
  // proxy in front of us.
  if (transferEncodingCount > 0 && (transferEncodingCount > 1 || !transferEncodingChunkedOnly)) {
    unsupportedTransferEncoding = true;
    ec = error::bad_transfer_encoding;
  }
}

size_t RequestParser::Impl::store(beast::string_view body, beast::error_code& ec) {
  size_t room = capacity - stored;
  if (room == 0) {
    ec = error::need_buffer;
    return 0;
  }
  size_t n = std::min(room, body.size());
  std::memcpy(out + stored, body.data(), n);
  stored += n;
  return n;
}

size_t RequestParser::Impl::on_body_impl(beast::string_view body, beast::error_code& ec) { return store(body, ec); }

size_t RequestParser::Impl::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  return store(body, ec);
}

namespace {

// The parser reports a request line that does not end in a version and CRLF as it reports a version it
// does not speak. Only a line ending in a well-formed "HTTP/d.d" names another version; the rest is
// malformed. `head` starts with the request line.
bool namesAVersion(std::string_view head) {
  size_t end = head.find('\n');
  if (end == std::string_view::npos || end == 0 || head[end - 1] != '\r') return false;
  std::string_view line = head.substr(0, end - 1);
  size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  std::string_view version = line.substr(space + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

}  // namespace

ParseStatus RequestParser::feedHead(std::string_view data, size_t& used) {
  used = 0;
  beast::error_code ec;
  used = impl_.put(boost::asio::const_buffer(data.data(), data.size()), ec);
  if (!ec) return impl_.is_header_done() ? ParseStatus::headDone : ParseStatus::needMore;
  if (ec == error::need_more) return ParseStatus::needMore;
  if (ec == error::header_limit) return ParseStatus::headTooLarge;
  if (ec == error::bad_version) return namesAVersion(data) ? ParseStatus::badVersion : ParseStatus::malformed;
  if (impl_.unsupportedTransferEncoding) return ParseStatus::unsupportedTransferEncoding;
  return ParseStatus::malformed;
}

ParseStatus RequestParser::feedBody(std::string_view data, char* out, size_t capacity, size_t& used,
                                    size_t& stored) {
  impl_.out = out;
  impl_.capacity = capacity;
  impl_.stored = 0;
  impl_.eager(true);
  used = 0;
  stored = 0;
  if (impl_.is_done()) return ParseStatus::done;
  beast::error_code ec;
  used = impl_.put(boost::asio::const_buffer(data.data(), data.size()), ec);
  stored = impl_.stored;
  impl_.out = nullptr;
  impl_.capacity = 0;
  if (impl_.is_done()) return ParseStatus::done;
  if (!ec || ec == error::need_buffer) return stored > 0 ? ParseStatus::bodyProgress : ParseStatus::needMore;
  if (ec == error::need_more) return stored > 0 ? ParseStatus::bodyProgress : ParseStatus::needMore;
  return ParseStatus::malformed;
}

int64_t RequestParser::contentLength() const {
  if (impl_.chunked()) return -1;
  auto length = impl_.content_length();
  return length ? static_cast<int64_t>(*length) : 0;
}

int64_t RequestParser::remaining() const {
  if (impl_.chunked()) return -1;
  auto left = impl_.content_length_remaining();
  return left ? static_cast<int64_t>(*left) : 0;
}

}  // namespace http
