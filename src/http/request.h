// The request as a handler sees it: parsed head, peer data and a body that is read on demand.
// Transport-free: handlers never see sockets, TLS or deadlines. Belongs to one request on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace http {

// Result of one body read: `size` bytes were stored; `eof` once the body has ended; `error` is non-empty
// when the read failed (the client went away, a time-out, a malformed chunk, or a body limit:
// "http: request body too large"). A failed read may still have stored bytes before the failure.
struct ReadResult {
  size_t size = 0;
  bool eof = false;
  std::string error;
};

// A source of request body bytes. Reads block until at least one byte, the end or an error.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual ReadResult read(char* buffer, size_t capacity) = 0;
};

// Reads `body` to its end or first error. Bytes read before an error are kept in `out`.
// Returns the error text, or "" on a clean end.
std::string readAll(BodyReader& body, std::string& out);

// Form values: every name with its values in the order met.
using FormValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Parses an application/x-www-form-urlencoded text (a URL query or a POST body): pairs split at "&",
// "+" is a space, percent escapes decoded, a pair without "=" has the empty value; a pair holding ";"
// or a bad escape is skipped. `error`, when given, receives the first problem met ("" when none).
FormValues parseUrlEncoded(std::string_view text, std::string* error = nullptr);

// What a request may ask of the connection it arrived on. Implemented by the server; called on the
// request's own thread while its handler runs.
class ConnectionControl {
 public:
  virtual void closeAfterResponse() = 0;

 protected:
  ~ConnectionControl() = default;
};

struct Request {
  std::string method;     // as sent, case kept
  std::string target;     // the request-target as sent
  std::string path;       // the URL path with percent escapes decoded, without the query
  std::string rawQuery;   // the text after the first "?", undecoded
  int versionMajor = 1;
  int versionMinor = 1;
  Headers headers;         // canonical names; the Host header is not kept here but in `host`
  std::string host;        // the Host header (or the host of an absolute target)
  std::string remoteAddr;  // "127.0.0.1:50312" or "[::1]:50312"
  bool tls = false;        // the request came over TLS
  int64_t contentLength = -1;  // announced length; -1 when unknown (chunked), 0 without a body

  // The body. Never null; the request entry may wrap it (a size limit). The server has read it ahead
  // as far as the handler's body budget (see Handler), so such reads do not wait; a failure met on
  // the way (a malformed chunk, the read deadline, a client gone) comes after the bytes that arrived,
  // and the connection ends after the response. A read past what was read ahead sends
  // "100 Continue" first when the client asked for it (and it was not sent yet) and waits at most
  // until the read deadline. Only for use while the handler runs.
  std::shared_ptr<BodyReader> body;

  // The form: for POST, PUT and PATCH with Content-Type application/x-www-form-urlencoded the body's
  // values first (the body is read through `body`, so limits apply), then the query's values.
  // Parsed on the first call; later calls return the same map. A body read error leaves the body's
  // values out and is kept in formError().
  const FormValues& form();
  const std::string& formError() const { return formError_; }
  // The first value of `name` in form(), or "".
  std::string formValue(std::string_view name);

  // Asks for the connection to be closed after this response, without draining the unread rest of the
  // body, and, while the response head has not gone out, puts "Connection: close" on it. For a body
  // reader that refuses the rest of a body (a size limit). No effect on a request the server did not
  // make (a test's request).
  void closeAfterResponse() {
    if (connection_) connection_->closeAfterResponse();
  }
  // Set by the server for the requests it reads.
  void setConnectionControl(ConnectionControl* connection) { connection_ = connection; }

 private:
  ConnectionControl* connection_ = nullptr;
  bool formParsed_ = false;
  FormValues form_;
  std::string formError_;
};

}  // namespace http
