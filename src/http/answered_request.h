// What the server knows of a request once it has answered it, for an access log: who asked, what they
// asked, and what actually went out on the wire. Built by the connection at the end of each exchange
// (also for the requests the server refused itself and for answers cut short by a broken connection)
// and handed to ServerOptions::requestLog on the connection's thread. Only valid during that call.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/request.h"

namespace http {

// Statuses for an exchange in which no response head went out, as nginx logs them.
inline constexpr int kStatusClientClosedRequest = 499;  // the client was gone before the head could go
inline constexpr int kStatusNoResponse = 444;           // the server gave up without answering

struct AnsweredRequest {
  std::string_view clientAddress;  // the peer without its port: "127.0.0.1", "::1"
  // The request as parsed; null when its head could not be read (a malformed or oversized head).
  const Request* request = nullptr;
  // Without a parsed request: the first line of what the client sent, "" when nothing usable came.
  std::string_view rawRequestLine;
  int status = 0;          // the status line that went out (or one of the two statuses above)
  int64_t bodyBytes = 0;   // body bytes that went out, framing not counted
};

// The client address of a remote address as Request::remoteAddr holds it ("[::1]:50312" gives "::1").
std::string_view clientAddressOf(std::string_view remoteAddr);

}  // namespace http
