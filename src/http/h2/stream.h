// One HTTP/2 stream of a Session: the request built from its HEADERS, the body that arrives in DATA
// frames, the response writer its handler writes to, and the queue of response bytes waiting for the
// peer's flow-control window.
//
// Threads: the fields marked "session" are guarded by the session's mutex (the pump and the handler
// both use them); the writer's own state belongs to the handler's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/deadline.h"
#include "http/headers.h"
#include "http/input_buffer.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace http::h2 {

class Session;
struct Stream;

// The ResponseWriter of a stream: the same promises as over HTTP/1.1 (a status committed at once,
// informational replies sent as they are written, headers set after the first output ignored, the
// content type sniffed when none is set, no body for HEAD, 1xx, 204 and 304, a Content-Length when
// the length is known), framed as HTTP/2: no Connection, Keep-Alive, Transfer-Encoding or Upgrade
// header, and the end of the body is END_STREAM.
class StreamResponse final : public ResponseWriter {
 public:
  explicit StreamResponse(Stream& stream) : stream_(stream), headers_(takeSpareHeaders()), frozen_(takeSpareHeaders()) {}
  ~StreamResponse() override;

  Headers& header() override;
  std::optional<std::string> writeHeader(int code) override;
  bool write(std::string_view data) override;
  bool writeFile(int fd, int64_t offset, int64_t length) override;
  bool headerWritten() const override { return wroteHeader_; }
  int status() const override { return wroteHeader_ ? status_ : 0; }
  bool cancelled() override;

  // After the handler returned: the head goes out if it has not, then the end of the body.
  void finish();
  // The request expects "100 Continue" before it sends its body.
  void expectContinue() { continueAsked_ = true; }
  bool expectsContinue() const { return continueAsked_; }
  // Before the first body read of a request that expects "100 Continue".
  void continueBeforeBodyRead();
  // What went out, for the request log: the status once the head was submitted, the body bytes.
  int statusSent() const { return headSent_ ? status_ : 0; }

 private:
  void commitStatus(int code);
  // Builds and submits the final head; `firstBytes` are the body bytes held so far.
  void sendHead(std::string_view firstBytes);
  bool queue(std::string_view data, bool last = false);

  Stream& stream_;
  Headers headers_;
  Headers frozen_;  // the map as it was when the status was committed
  bool headersCopied_ = false;
  int status_ = 0;
  bool wroteHeader_ = false;
  bool headSent_ = false;
  bool headEndedStream_ = false;  // the head carried END_STREAM: no DATA follows
  bool handlerDone_ = false;
  bool failed_ = false;
  bool bodyCut_ = false;  // the body is short of the announced length (a file that shrank)
  bool continueAsked_ = false;
  bool continueSent_ = false;
  int64_t declaredLength_ = -1;
  int64_t written_ = 0;
  std::string pending_;  // body bytes held until the head is decided
};

// The request body as the handler reads it.
class StreamBody final : public BodyReader {
 public:
  explicit StreamBody(Stream& stream) : stream_(stream) {}
  ReadResult read(char* buffer, size_t capacity) override;

 private:
  Stream& stream_;
};

// Request::closeAfterResponse over HTTP/2: the rest of the body is refused (the stream is reset once
// the response is out), the connection stays.
class StreamControl final : public ConnectionControl {
 public:
  explicit StreamControl(Stream& stream) : stream_(stream) {}
  void closeAfterResponse() override;

 private:
  Stream& stream_;
};

struct Stream {
  Stream(Session& owner, int32_t streamId) : session(owner), id(streamId) { request.headers = takeSpareHeaders(); }
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Session& session;
  const int32_t id;

  // Built from HEADERS by the pump, then the handler's.
  Request request;
  std::string authority;
  std::string hostHeader;
  std::string cookies;
  size_t headerBytes = 0;
  bool headerTooLarge = false;
  bool badHeader = false;

  // session: the life of the exchange.
  bool headersDone = false;
  bool started = false;       // the handler was started (or refused without one)
  bool handlerDone = false;
  bool closed = false;        // nghttp2 closed the stream
  bool failed = false;        // writes fail: reset, a time-out, cut off
  std::atomic<bool> refuseBody{false};  // reset the stream once the response is out, instead of reading on
  bool finishing = false;     // the handler returned: its last output goes out from handlerFinished
  bool endSent = false;       // END_STREAM went out
  int64_t budget = 0;         // body bytes to have before the handler starts (Handler::bodyBudget)
  bool reported = false;      // the request log was told
  uint32_t closeCode = 0;
  Deadline readDeadline;
  Deadline writeDeadline;

  // session: the request body.
  std::string bodyIn;
  size_t bodyInRead = 0;
  bool bodyEnded = false;
  std::string bodyError;
  size_t unconsumed = 0;  // received bytes not yet given back to the peer's window
  int64_t bodyReceived = 0;
  int64_t bodyDropped = 0;  // received after the handler ended, read and dropped

  // session: the response body waiting for the window, consumed as DATA frames take it.
  InputBuffer out;
  bool outEnd = false;
  bool outComplete = true;
  bool deferred = false;
  bool headSubmitted = false;
  int64_t bodyBytesSent = 0;
  int refusedStatus = 0;  // answered by the server itself, without a handler
  // session: the file tail, the rest of a file that ends the body when the handler wrote it while the
  // queue was full. Read into `out` as the frames take it (a descriptor of the stream's own), so the
  // handler does not wait for the peer's window.
  int tailFd = -1;
  int64_t tailOffset = 0;
  int64_t tailLeft = 0;

  std::condition_variable changed;  // waited on with the session's mutex

  StreamResponse response{*this};
  StreamBody body{*this};
  StreamControl control{*this};
};

}  // namespace http::h2
