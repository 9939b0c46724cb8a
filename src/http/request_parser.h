// The HTTP/1.1 request parser of one request: the head (request line and fields, into an
// http::Request) and then the body, Content-Length or chunked, delivered into the caller's buffer as
// the handler reads it. A thin layer over Beast's parser that keeps our header map, refuses the
// request-smuggling shapes (Content-Length with chunked, differing Content-Lengths, bad chunk sizes)
// and transfer codings other than chunked. One per request; used by the connection's thread.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"

namespace http {

enum class ParseStatus {
  needMore,       // feed more bytes
  headDone,       // the head is complete (after feedHead)
  bodyProgress,   // body bytes were stored, or the buffer is full (after feedBody)
  done,           // the whole message has been read
  headTooLarge,   // the head passed the size limit: 431
  badVersion,     // not HTTP/1.0 or 1.1: 505
  unsupportedTransferEncoding,  // 501
  malformed,      // anything else: 400 (head) or a body read error
};

class RequestParser {
 public:
  // `request` receives method, target, version and headers. `headLimit` bounds the head in bytes.
  RequestParser(Request& request, size_t headLimit);

  // Parses the head from `data`. `used` receives how many bytes belong to the head (0 until the
  // whole head is there).
  ParseStatus feedHead(std::string_view data, size_t& used);

  // Parses body bytes from `data` into [out, out+capacity). `used` receives how many input bytes
  // were consumed, `stored` how many body bytes were written to `out`.
  ParseStatus feedBody(std::string_view data, char* out, size_t capacity, size_t& used, size_t& stored);

  bool done() const { return impl_.is_done(); }
  bool chunked() const { return impl_.chunked(); }
  // The announced Content-Length; -1 when chunked; 0 without a body.
  int64_t contentLength() const;
  // Body bytes still expected for a Content-Length body, or -1 when unknown (chunked).
  int64_t remaining() const;
  // The Host header values (kept out of Request::headers).
  int hostCount() const { return impl_.hostCount; }
  const std::string& hostValue() const { return impl_.hostValue; }

 private:
  class Impl : public boost::beast::http::basic_parser<true> {
   public:
    explicit Impl(Request& r) : request(r) {}
    Request& request;
    char* out = nullptr;
    size_t capacity = 0;
    size_t stored = 0;
    int hostCount = 0;
    std::string hostValue;
    int transferEncodingCount = 0;
    bool transferEncodingChunkedOnly = true;
    bool unsupportedTransferEncoding = false;

   private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code& ec) override;
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
    size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code&) override {}
    size_t store(boost::beast::string_view body, boost::beast::error_code& ec);
  };

  Impl impl_;
};

}  // namespace http
