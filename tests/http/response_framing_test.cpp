// The framing decision: for each request and each thing a handler did, how the body is delimited,
// which Content-Length and Connection lines the head carries, and whether the connection is kept.
#include "http/response_framing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using http::BodyFraming;
using http::ConnectionField;
using http::RequestBodyLeft;

// The request shapes that matter to framing: protocol version, HEAD or not, whether the client
// wants the connection kept, and whether a request body exists.
enum class Req { get11, head11, get11Close, post11, chunkedPost11, get10, get10KeepAlive, head10KeepAlive };

// Sets only what differs from a plain HTTP/1.1 GET, so the defaults of RequestTraits must describe
// that request; get11 relies on them entirely.
http::RequestTraits traitsOf(Req r) {
  http::RequestTraits t;
  switch (r) {
    case Req::get11:
      break;
    case Req::head11:
      t.head = true;
      break;
    case Req::get11Close:
      t.wantsClose = true;
      break;
    case Req::post11:
      t.contentLength = 10;
      break;
    case Req::chunkedPost11:
      // -1 stands for a body whose size is not known beforehand, as with chunked coding; the plain
      // POST above has a known 10 bytes.
      t.contentLength = -1;
      break;
    case Req::get10:
      t.http11 = false;
      t.wantsClose = true;  // HTTP/1.0 without keep-alive
      break;
    case Req::get10KeepAlive:
      t.http11 = false;
      t.wants10KeepAlive = true;
      break;
    case Req::head10KeepAlive:
      t.http11 = false;
      t.wants10KeepAlive = true;
      t.head = true;
      break;
  }
  return t;
}

// One row of the decision table: inputs first, expected results after them. The defaults describe
// a finished handler on a kept HTTP/1.1 connection, so a row names only what it changes. Rows use
// designated initializers, which must follow the order of declaration here; moving a member breaks
// the rows that name it.
struct Case {
  std::string name;
  Req req = Req::get11;
  int status = 200;
  // -1 means that the handler declared nothing. Zero is a real declaration, and the "declared
  // zero" row expects it to be announced even while the handler is still running.
  int64_t declared = -1;  // the handler's Content-Length
  // When false the final size is unknown, so the held bytes cannot serve as a length: 3000 held
  // bytes give chunks on HTTP/1.1, not a length of 3000.
  bool done = true;       // the handler returned before the head went out
  int64_t held = 0;       // body bytes held for the head
  // nullopt means no Connection header from the handler, which differs from a header whose value
  // has no effect on closing.
  std::optional<std::string_view> handlerConnection = std::nullopt;
  bool closeAsked = false;
  // False is the state during shutdown. It ends the connection even where the handler or the
  // client wanted it kept.
  bool keepAlivesEnabled = true;
  bool continueUnanswered = false;
  RequestBodyLeft bodyLeft = RequestBodyLeft::none;
  // Expected:
  BodyFraming framing = BodyFraming::contentLength;
  // -1 means no length is known. A length can be present without being announced: the 304 row that
  // declares 10 expects 10 here together with framing none.
  int64_t length = -1;
  // Whether the connection really survives, checked apart from the Connection line because the two
  // can differ: an HTTP/1.0 keep-alive client during shutdown still gets the keep-alive line
  // although the connection ends.
  bool keepAlive = true;
  // The value handler means that the server leaves the handler's Connection as it is, and it is
  // also expected when the handler set none and HTTP/1.1 keeps the connection by default.
  ConnectionField connection = ConnectionField::handler;
  // Expected only for a request body too large to drop. An unreadable body closes the connection
  // too, but does not count as refused.
  bool bodyRefused = false;
};

// Turns the enum into a word so that a failed comparison prints chunked or untilClose. The switch
// has no default, which lets a compiler warn when an enumerator is added without a name; the last
// return covers values outside the enum.
std::string_view nameOf(BodyFraming f) {
  switch (f) {
    case BodyFraming::none: return "none";
    case BodyFraming::contentLength: return "contentLength";
    case BodyFraming::chunked: return "chunked";
    case BodyFraming::untilClose: return "untilClose";
  }
  return "?";
}

std::string_view nameOf(ConnectionField f) {
  switch (f) {
    case ConnectionField::handler: return "handler";
    case ConnectionField::keepAlive: return "keepAlive";
    case ConnectionField::close: return "close";
    case ConnectionField::omitted: return "omitted";
  }
  return "?";
}

TEST(ResponseFraming, DecidedFromTheRequestAndWhatTheHandlerDid) {
  using enum BodyFraming;
  // Read the rows as priorities. A declared length beats the held bytes (5 against 11 gives 5),
  // and held bytes count only once the handler is done. Without a length, HTTP/1.1 uses chunks,
  // while HTTP/1.0 can mark the end only by closing, so its keep-alive wish is dropped. A
  // handler's close is left alone when a close was merely asked for, but is replaced during
  // shutdown or when the request body is too large.
  const Case cases[] = {
      // Length, chunks or the connection's end.
      {.name = "finished handler: its whole output's length", .held = 11, .length = 11},
      {.name = "finished handler that wrote nothing: length 0", .held = 0, .length = 0},
      {.name = "streaming on HTTP/1.1: chunked", .done = false, .held = 3000, .framing = chunked},
      {.name = "declared length while streaming", .declared = 5000, .done = false, .held = 3000, .length = 5000},
      {.name = "declared length wins over the output held", .declared = 5, .held = 11, .length = 5},
      {.name = "declared zero", .declared = 0, .done = false, .length = 0},
      // Statuses without a body.
      {.name = "204: no body, no length", .status = 204, .framing = none},
      {.name = "304 with a declared length: not announced", .status = 304, .declared = 10, .framing = none, .length = 10},
      {.name = "304 of a finished handler: no length", .status = 304, .held = 0, .framing = none},
      // HEAD: the length a GET would have, or none.
      {.name = "HEAD, finished handler", .req = Req::head11, .held = 11, .length = 11},
      {.name = "HEAD that wrote nothing: no length", .req = Req::head11, .held = 0, .framing = none},
      {.name = "HEAD with a declared length", .req = Req::head11, .declared = 20, .done = false, .length = 20},
      {.name = "HEAD while streaming: no length", .req = Req::head11, .done = false, .held = 3000, .framing = none},
      // HTTP/1.0.
      {.name = "HTTP/1.0: closes, says nothing", .req = Req::get10, .held = 5, .length = 5, .keepAlive = false,
       .connection = ConnectionField::omitted},
      {.name = "HTTP/1.0 streaming: the body ends with the connection", .req = Req::get10, .done = false, .held = 3000,
       .framing = untilClose, .keepAlive = false, .connection = ConnectionField::omitted},
      {.name = "HTTP/1.0 keep-alive with a length", .req = Req::get10KeepAlive, .held = 5, .length = 5,
       .connection = ConnectionField::keepAlive},
      {.name = "HTTP/1.0 keep-alive, 204", .req = Req::get10KeepAlive, .status = 204, .framing = none,
       .connection = ConnectionField::keepAlive},
      {.name = "HTTP/1.0 keep-alive, HEAD without a length", .req = Req::head10KeepAlive, .framing = none,
       .connection = ConnectionField::keepAlive},
      {.name = "HTTP/1.0 keep-alive streaming: closes", .req = Req::get10KeepAlive, .done = false, .held = 3000,
       .framing = untilClose, .keepAlive = false, .connection = ConnectionField::omitted},
      {.name = "HTTP/1.0 keep-alive, handler's own keep-alive and length over a close asked",
       .req = Req::get10KeepAlive, .declared = 5, .handlerConnection = "keep-alive", .closeAsked = true, .length = 5},
      {.name = "HTTP/1.0 keep-alive, handler's close", .req = Req::get10KeepAlive, .held = 5,
       .handlerConnection = "close", .length = 5, .keepAlive = false},
      {.name = "HTTP/1.0 keep-alive while shutting down: the line stays, the connection ends",
       .req = Req::get10KeepAlive, .held = 5, .keepAlivesEnabled = false, .length = 5, .keepAlive = false,
       .connection = ConnectionField::keepAlive},
      // Closes on HTTP/1.1.
      {.name = "client asked to close", .req = Req::get11Close, .length = 0, .keepAlive = false,
       .connection = ConnectionField::close},
      {.name = "close asked before the head", .closeAsked = true, .length = 0, .keepAlive = false,
       .connection = ConnectionField::close},
      {.name = "handler's close stays as it is", .handlerConnection = "close", .length = 0, .keepAlive = false},
      {.name = "handler's list holding close stays, with a close asked", .handlerConnection = "Keep-Alive, close",
       .closeAsked = true, .length = 0, .keepAlive = false},
      {.name = "handler's other Connection is replaced", .handlerConnection = "upgrade", .closeAsked = true,
       .length = 0, .keepAlive = false, .connection = ConnectionField::close},
      {.name = "shutting down: the server's close replaces the handler's", .handlerConnection = "close",
       .keepAlivesEnabled = false, .length = 0, .keepAlive = false, .connection = ConnectionField::close},
      {.name = "100-continue unanswered", .req = Req::post11, .continueUnanswered = true, .length = 0,
       .keepAlive = false, .connection = ConnectionField::close},
      // The request body the handler left.
      {.name = "body left and dropped", .req = Req::post11, .length = 0},
      {.name = "chunked body left and dropped", .req = Req::chunkedPost11, .length = 0},
      {.name = "body too large to drop", .req = Req::post11, .bodyLeft = RequestBodyLeft::tooLarge, .length = 0,
       .keepAlive = false, .connection = ConnectionField::close, .bodyRefused = true},
      {.name = "chunked body unreadable", .req = Req::chunkedPost11, .bodyLeft = RequestBodyLeft::unreadable,
       .length = 0, .keepAlive = false, .connection = ConnectionField::close},
      {.name = "body too large on HTTP/1.0 keep-alive: close is said", .req = Req::get10KeepAlive, .held = 5,
       .bodyLeft = RequestBodyLeft::tooLarge, .length = 5, .keepAlive = false, .connection = ConnectionField::close,
       .bodyRefused = true},
      {.name = "body too large, handler's close replaced", .req = Req::post11, .handlerConnection = "close",
       .bodyLeft = RequestBodyLeft::tooLarge, .length = 0, .keepAlive = false, .connection = ConnectionField::close,
       .bodyRefused = true},
  };
  for (const Case& c : cases) {
    http::FramingInput in;
    in.request = traitsOf(c.req);
    // Positional, so the order must be that of HandlerOutput: status, declared length, done, held
    // bytes. The two lengths are both integers, and swapping them would still compile.
    in.handler = {c.status, c.declared, c.done, c.held};
    in.handlerConnection = c.handlerConnection;
    in.closeAsked = c.closeAsked;
    in.keepAlivesEnabled = c.keepAlivesEnabled;
    in.continueUnanswered = c.continueUnanswered;
    in.bodyLeft = c.bodyLeft;
    const http::ResponseFraming f = http::decideFraming(in);
    EXPECT_EQ(nameOf(f.framing), nameOf(c.framing)) << c.name;
    EXPECT_EQ(f.body.length, c.length) << c.name;
    // Ties the two results together: a Content-Length line goes out exactly when the framing is
    // contentLength. That includes HEAD, where the length is announced though no body follows.
    EXPECT_EQ(f.body.announced(), c.framing == BodyFraming::contentLength) << c.name;
    EXPECT_EQ(f.keepAlive, c.keepAlive) << c.name;
    EXPECT_EQ(nameOf(f.connection), nameOf(c.connection)) << c.name;
    EXPECT_EQ(f.bodyRefused, c.bodyRefused) << c.name;
  }
}

// The part that does not depend on HTTP/1.x.
TEST(ResponseFraming, BodyLengthOfAnyProtocolVersion) {
  // The samples sit on the edges of the ranges: 199 is the last status without a body in the 1xx
  // group and 200 the first with one. 204 and 304 are single exceptions, so their neighbours 205,
  // 303 and 305 must allow a body.
  for (int status : {100, 101, 103, 199, 204, 304}) EXPECT_FALSE(http::statusAllowsBody(status)) << status;
  for (int status : {200, 201, 205, 299, 303, 305, 404, 500, 999}) EXPECT_TRUE(http::statusAllowsBody(status)) << status;

  struct LengthCase {
    http::HandlerOutput handler;
    bool head;
    bool allowed;
    int64_t length;
  };
  // Columns are the handler's output (status, declared length, done, held bytes), whether the
  // request is HEAD, whether the status allows a body, and the length. A HEAD with nothing held
  // gives -1 instead of 0, since the handler may have skipped output that a GET would get.
  const LengthCase cases[] = {
      {{200, -1, true, 7}, false, true, 7},
      {{200, -1, false, 7}, false, true, -1},      // still writing: unknown
      {{200, 9, false, 0}, false, true, 9},        // declared
      {{200, -1, true, 0}, true, true, -1},        // HEAD with nothing written
      {{200, -1, true, 7}, true, true, 7},
      {{204, -1, true, 0}, false, false, -1},
      {{304, 12, true, 0}, false, false, 12},      // kept, never announced
  };
  for (const LengthCase& c : cases) {
    http::BodyLength b = http::decideBodyLength(c.handler, c.head);
    EXPECT_EQ(b.allowed, c.allowed) << c.handler.status << " " << c.handler.heldBytes;
    EXPECT_EQ(b.length, c.length) << c.handler.status << " " << c.handler.heldBytes;
    // Both conditions are needed: the 304 row has length 12 but allows no body, and the unfinished
    // 200 row allows a body but has no length.
    EXPECT_EQ(b.announced(), c.allowed && c.length >= 0);
  }
}

}  // namespace
