// The response writer of a request read by the server: it keeps the handler's headers and status,
// decides Content-Length, chunking, Connection and Date when the head goes out, sniffs the content
// type, and writes through its connection with the write deadline. One per connection, reused for
// each request; used only by the thread running that connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/response_writer.h"
#include "http/transport.h"

namespace http {

class Connection;

// What the response needs to know of its request.
struct RequestTraits {
  bool head = false;              // method HEAD: no body is sent
  bool http11 = true;             // HTTP/1.1 (else 1.0)
  bool wants10KeepAlive = false;  // HTTP/1.0 with "Connection: keep-alive"
  bool wantsClose = false;        // the client asked to close (or HTTP/1.0 without keep-alive)
  int64_t contentLength = 0;      // of the request body; -1 chunked
};

class ConnectionResponse final : public ResponseWriter {
 public:
  explicit ConnectionResponse(Connection& connection) : conn_(connection) {}

  // Starts the response of a new request.
  void begin(const RequestTraits& traits);
  // The request asked for "100-continue": the first body read sends it unless a response came first.
  void expectContinue() { continueWanted_ = canWriteContinue_ = true; }
  // Sends "100 Continue" when it is still wanted; called before the first body read.
  void continueBeforeBodyRead();
  // The request must not be followed by another on this connection (a refused body, an unreadable
  // body); while the head is open it also carries "Connection: close".
  void closeAfterReply(bool bodyRefused);
  // Completes the response after the handler returned. True when the connection may carry another
  // request.
  bool finish();
  // The connection should drain before closing (a refused body may still be arriving).
  bool lingerBeforeClose() const { return bodyRefused_; }
  // Writing to the client failed (gone, time-out): the connection can only be closed.
  bool writeFailed() const { return writeFailed_; }
  // Gives the output buffer back while the connection is idle.
  void releaseBuffers();
  // What reached the wire so far: the status, once bytes of the head went out (0 before), and the
  // body bytes without chunk framing. Bytes the socket took count as sent; when a write breaks off,
  // the bytes it moved count as far as they can be told to be body.
  int statusSent() const { return headSent_ ? status_ : 0; }
  int64_t bodyBytesSent() const { return bodySent_; }

  Headers& header() override;
  std::optional<std::string> writeHeader(int code) override;
  bool write(std::string_view data) override;
  bool writeFile(int fd, int64_t offset, int64_t length) override;
  bool headerWritten() const override { return wroteHeader_; }
  int status() const override { return wroteHeader_ ? status_ : 0; }
  bool cancelled() override;

 private:
  void commitStatus(int code);
  void writeHead(std::string_view firstBytes);
  void appendHeadLines(std::string& out, const Headers& headers, unsigned excluded);
  void emit(std::string_view data);
  void sendOut(std::string_view extra = {}, bool chunkTail = false, bool more = false);
  // Counts what a send of out_ followed by `extraBody` body bytes moved.
  void countSent(const IoResult& r, int64_t extraBody);
  bool sendInformational(int code);
  void failWrite();

  Connection& conn_;
  RequestTraits req_;
  Headers headers_;      // the handler's map
  Headers frozen_;       // the map as it was when the status was committed
  bool headersCopied_ = false;  // headers_ holds a copy of frozen_ for the handler to read
  int status_ = 0;
  bool wroteHeader_ = false;    // final status committed (logically)
  bool wroteWireHead_ = false;  // status line and headers are in the output
  bool chunking_ = false;
  bool handlerDone_ = false;
  bool closeAfterReply_ = false;
  bool bodyRefused_ = false;
  bool writeFailed_ = false;
  bool continueWanted_ = false;
  bool canWriteContinue_ = false;
  bool wroteContinue_ = false;
  int64_t contentLength_ = -1;  // declared or computed body length, -1 unknown
  int64_t written_ = 0;         // body bytes the handler wrote
  bool headQueued_ = false;     // the head is in out_ and not yet sent
  bool headSent_ = false;       // bytes of the head reached the socket
  int64_t bodyQueued_ = 0;      // body bytes in out_ (the rest of out_ is head and chunk framing)
  int64_t bodySent_ = 0;        // body bytes that reached the socket
  std::string pending_;         // body bytes held before the head is decided
  std::string out_;             // bytes ready for the wire
};

}  // namespace http
