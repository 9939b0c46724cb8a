// How a response is framed, decided before its head is written: whether a body may follow, the length
// the head announces, how an HTTP/1.x body is delimited (length, chunks, or the connection's end), and
// whether the connection carries another request. Pure functions of what the request asked and what
// the handler did, so that every case can be checked in a table; the body length part knows nothing of
// HTTP/1.x connections, so that a writer for another protocol version can share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

// 1xx, 204 and 304 responses end with their head.
bool statusAllowsBody(int status);

// What the handler did up to the moment the head is decided.
struct HandlerOutput {
  int status = 200;
  int64_t declaredLength = -1;  // its valid Content-Length header; -1 when it set none
  bool done = false;            // it returned
  int64_t heldBytes = 0;        // body bytes held back for the head; all of its output once done
};

struct BodyLength {
  bool allowed = true;  // the status lets a body follow
  int64_t length = -1;  // the body's length when known; -1 when not
  // The head carries "Content-Length" (for a HEAD request: the length a GET would have).
  bool announced() const { return allowed && length >= 0; }
};

// The declared length, or else, for a handler that has returned, what it wrote. A handler that wrote
// nothing for HEAD gets no length: the GET it stands for may have a body.
BodyLength decideBodyLength(const HandlerOutput& handler, bool headRequest);

// What the response needs to know of its request.
struct RequestTraits {
  bool head = false;              // method HEAD: no body is sent
  bool http11 = true;             // HTTP/1.1 (else 1.0)
  bool wants10KeepAlive = false;  // HTTP/1.0 with "Connection: keep-alive"
  bool wantsClose = false;        // the client asked to close (or HTTP/1.0 without keep-alive)
  int64_t contentLength = 0;      // of the request body; -1 chunked
};

// What became of the request body that the handler left unread. Only a connection that would be kept
// otherwise is worth dropping it for; for any other it stays `none`.
enum class RequestBodyLeft {
  none,        // nothing was left, or it was read off and dropped
  tooLarge,    // more than is worth reading for nothing: it stays on the wire
  unreadable,  // reading it failed (the client left, a malformed chunk)
};

struct FramingInput {
  RequestTraits request;
  HandlerOutput handler;
  // The first value of the handler's Connection header ("" for a header without values); none when it
  // set no Connection header.
  std::optional<std::string_view> handlerConnection;
  // A close was asked for before the head (a refused or unreadable body, closeAfterResponse, a failed
  // write).
  bool closeAsked = false;
  bool keepAlivesEnabled = true;    // false once the server shuts down
  bool continueUnanswered = false;  // the client expects "100 Continue" and its body was not read to the end
  RequestBodyLeft bodyLeft = RequestBodyLeft::none;
};

enum class BodyFraming {
  none,           // no body follows, and no length is announced
  contentLength,  // "Content-Length" (a HEAD response announces it and sends no body)
  chunked,        // "Transfer-Encoding: chunked"
  untilClose,     // HTTP/1.0 without a length: the body ends when the connection does
};

// The Connection header the head carries.
enum class ConnectionField {
  handler,    // the handler's, if it set one
  keepAlive,  // "Connection: keep-alive", the handler's left out
  close,      // "Connection: close", the handler's left out
  omitted,    // none: the handler's is left out
};

struct ResponseFraming {
  BodyLength body;
  BodyFraming framing = BodyFraming::none;
  bool keepAlive = true;  // the connection may carry another request
  ConnectionField connection = ConnectionField::handler;
  // The request body stays unread on the wire: the connection is closed with a linger.
  bool bodyRefused = false;
};

ResponseFraming decideFraming(const FramingInput& in);

}  // namespace http
