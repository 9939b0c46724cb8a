#include "http/response_framing.h"

#include "http/headers.h"

namespace http {

namespace {

// How the body is delimited on HTTP/1.x.
BodyFraming delimit(const RequestTraits& req, const BodyLength& body) {
  if (req.head || !body.allowed) return body.announced() ? BodyFraming::contentLength : BodyFraming::none;
  if (body.length >= 0) return BodyFraming::contentLength;
  return req.http11 ? BodyFraming::chunked : BodyFraming::untilClose;
}

// An HTTP/1.0 client that asked for keep-alive keeps its connection only when it can tell where the
// response ends without the connection's end.
bool keptAs10(const RequestTraits& req, const BodyLength& body) {
  return req.wants10KeepAlive && (req.head || body.length >= 0 || !body.allowed);
}

// Whether the connection ends with this response, as far as the exchange up to the head tells.
bool closesConnection(const FramingInput& in, const BodyLength& body, std::string_view handlerConnection) {
  const RequestTraits& req = in.request;
  bool close = in.closeAsked;
  // A handler that answers an HTTP/1.0 keep-alive request with a length of its own and its own
  // "Connection: keep-alive" keeps the connection over a close asked for before.
  if (req.wants10KeepAlive && in.keepAlivesEnabled && in.handler.declaredLength >= 0 &&
      handlerConnection == "keep-alive")
    close = false;
  if (!keptAs10(req, body) && (!req.http11 || req.wantsClose)) close = true;
  if (handlerConnection == "close" || !in.keepAlivesEnabled) close = true;
  // A client that asked for "100 Continue" and did not get it may still send its body, or not: the
  // connection cannot be trusted for another request.
  if (in.continueUnanswered) close = true;
  if (in.bodyLeft != RequestBodyLeft::none) close = true;
  return close;
}

ConnectionField connectionField(const FramingInput& in, const BodyLength& body, bool close,
                                std::string_view handlerConnection) {
  // A body left on the wire is what ends the connection, whatever the handler said.
  if (in.bodyLeft == RequestBodyLeft::tooLarge) return ConnectionField::close;
  ConnectionField field = ConnectionField::handler;
  if (keptAs10(in.request, body) && !in.handlerConnection) field = ConnectionField::keepAlive;
  // A handler's header that already says close stays as it is, unless the server shuts down.
  if (close && (!in.keepAlivesEnabled || !headerHasToken(handlerConnection, "close"))) {
    // HTTP/1.0 closes by default: it is not told.
    if (in.request.http11) field = ConnectionField::close;
    else if (field == ConnectionField::handler) field = ConnectionField::omitted;
  }
  return field;
}

}  // namespace

bool statusAllowsBody(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

BodyLength decideBodyLength(const HandlerOutput& handler, bool headRequest) {
  BodyLength body;
  body.allowed = statusAllowsBody(handler.status);
  body.length = handler.declaredLength;
  if (handler.done && body.allowed && body.length < 0 && (!headRequest || handler.heldBytes > 0))
    body.length = handler.heldBytes;
  return body;
}

ResponseFraming decideFraming(const FramingInput& in) {
  ResponseFraming f;
  f.body = decideBodyLength(in.handler, in.request.head);
  f.framing = delimit(in.request, f.body);
  const std::string_view handlerConnection = in.handlerConnection.value_or(std::string_view());
  const bool close = closesConnection(in, f.body, handlerConnection) || f.framing == BodyFraming::untilClose;
  f.keepAlive = !close;
  f.connection = connectionField(in, f.body, close, handlerConnection);
  f.bodyRefused = in.bodyLeft == RequestBodyLeft::tooLarge;
  return f;
}

}  // namespace http
