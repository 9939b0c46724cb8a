// The response side of one request, as handlers see it. Transport-free: the same writer contract holds
// over plain TCP and TLS. Belongs to one request and is used from one thread at a time.
//
// Rules every implementation keeps:
// - Headers can be changed until they are fixed: by the first body write (even an empty one) or by a
//   final status (200-999). Later header changes have no effect.
// - writeHeader with a 1xx code other than 101 sends an informational response (with the headers set
//   so far) at once; the final status stays open. 101 is ignored (and logged): no protocol upgrade is
//   offered, so the client is never told of one. A code outside 100-999 is refused (the error text
//   is returned, nothing is sent). Once a final status is committed, any further call is ignored and
//   logged ("http: superfluous response.WriteHeader call").
// - A body write without a status commits 200. Without a Content-Type header the first body bytes are
//   sniffed (detectContentType). Headers whose names are not valid field names are not sent; control
//   bytes in values (line breaks, NUL, ...; not the tab) become spaces. The framing is the server's:
//   a handler's Transfer-Encoding is not sent, its Content-Length only as the number it holds.
// - Output of a finished handler up to 2048 bytes gets a Content-Length; larger output goes out
//   chunked (HTTP/1.1) or until the connection closes (HTTP/1.0), unless the handler set a
//   Content-Length itself (writes beyond it are refused). A Date header goes on every response.
// - A handler that writes nothing is answered 200 with Content-Length 0 (for HEAD without one).
//   HEAD bodies are not sent; statuses 1xx, 204 and 304 take no body (writes return false).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response headers; changes count only until the headers are fixed.
  virtual Headers& header() = 0;

  // Writes the status (see the rules above). Returns an error text for a code outside 100-999
  // ("invalid WriteHeader code %v"); std::nullopt otherwise.
  virtual std::optional<std::string> writeHeader(int code) = 0;

  // Writes body bytes. Returns false once the client can no longer be written to (gone, time-out);
  // the handler may stop producing output then.
  virtual bool write(std::string_view data) = 0;

  // Writes `length` bytes of the open file `fd` from `offset` as body bytes, like write() but without
  // copying through user space where the transport allows (sendfile on plain TCP). The file is not
  // closed. Returns false when the client can no longer be written to or the file ended early
  // (then the connection is closed after this response, since the announced length cannot be met).
  // A range that ends a body of known length may return before all of it went out: the writer keeps
  // a descriptor of its own and sends the rest after the handler returned, without a thread waiting
  // for the client, so the handler may close `fd` at once. Its failures then end the connection.
  virtual bool writeFile(int fd, int64_t offset, int64_t length) = 0;

  // True once the status line and headers are fixed (a body write or a final status happened).
  virtual bool headerWritten() const = 0;

  // The final status, once fixed; 0 before.
  virtual int status() const = 0;

  // True when the client has closed its side of the connection or the server is past its shutdown
  // deadline: work done for this request can stop. Cheap enough to call every few milliseconds.
  virtual bool cancelled() = 0;
};

// The standard error reply: removes Content-Length, sets Content-Type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff", writes `code` and then `text` followed by one line feed. After the
// headers went out it can only append the text (and the writer logs the superfluous status).
void error(ResponseWriter& w, std::string_view text, int code);

// The reason phrase of a status code ("Not Found"), or "" for an unknown code.
std::string_view statusText(int code);

// Request body left unread by a handler that the server still reads and drops after the response, so
// that the exchange ends cleanly (the connection is kept over HTTP/1.1, the stream ends without a reset
// over HTTP/2); past it the rest is refused.
inline constexpr int64_t kUnreadBodyDrainLimit = 256 << 10;

// The Content-Length a handler set in `headers` when its status was committed: the number, or -1 when
// it set none. A value that is no plain non-negative number is logged and taken out of the headers, so
// that the writer frames the body itself.
int64_t takeDeclaredLength(Headers& headers);

}  // namespace http
