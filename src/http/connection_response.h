// The response writer of a request read by the server: it keeps the handler's headers and status,
// has the framing decided (response_framing.h) when the head goes out, drops what the handler left of
// the request body, sniffs the content type, and writes through its connection with the write
// deadline. One per connection, reused for each request; used only by the thread running that
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/response_framing.h"
#include "http/response_writer.h"
#include "http/transport.h"

namespace http {

// What a response needs of the connection it goes out on.
class ResponseConnection {
 public:
  // Unread body an answered request may leave behind and still keep its connection (dropped).
  static constexpr int64_t kDrainLimit = kUnreadBodyDrainLimit;
  enum class DrainResult { ended, moreLeft, failed };

  // Write with the write deadline; they fail at once once the request was cut off.
  virtual IoResult send(const iovec* parts, int count, bool more) = 0;
  virtual IoResult sendFile(int file, int64_t offset, int64_t length) = 0;
  // Never waiting (Transport::sendFileNow, writeNow, flushNow, unsentBytes).
  virtual IoResult sendFileNow(int file, int64_t offset, int64_t length) = 0;
  virtual IoResult sendNow(const iovec* parts, int count) = 0;
  virtual IoResult flushNow() = 0;
  virtual size_t unsentBytes() const = 0;
  // The graceful shutdown cut the request off.
  virtual bool wasCutOff() const = 0;
  // The client is gone (closed its side with nothing left unread) or the request was cut off.
  virtual bool clientGone() = 0;
  // False once the server shuts down.
  virtual bool keepAlivesEnabled() const = 0;
  // The request body was read off the connection to its end.
  virtual bool bodyEnded() const = 0;
  // Request body bytes still on the wire.
  virtual int64_t unreadBodyBytes() const = 0;
  // Drops the rest of the request body, never waiting for the client: what has not arrived counts
  // as more.
  virtual DrainResult drainBody(size_t limit) = 0;

 protected:
  ~ResponseConnection() = default;
};

class ConnectionResponse final : public ResponseWriter {
 public:
  explicit ConnectionResponse(ResponseConnection& connection) : conn_(connection) {}
  ~ConnectionResponse() override;
  ConnectionResponse(const ConnectionResponse&) = delete;
  ConnectionResponse& operator=(const ConnectionResponse&) = delete;

  // The tail: what the response's end did not fit into the socket at once is not waited for on the
  // handler's thread. The last bytes are kept by the transport (Transport::writeNow); a file range
  // that ends the body is read through a descriptor of the response's own (the file tail). The
  // connection sends the rest from its event loop, waiting for room between the steps, so that a
  // client that reads slowly or not at all holds no thread.
  enum class TailStep { done, waiting, failed };
  bool hasTail() const { return tail_.fd >= 0 || conn_.unsentBytes() > 0; }
  // Sends what the socket takes now of the tail. `done` once it all went out; `failed` when the client
  // cannot be written to (the connection can only be closed) or the file ended early (the announced
  // length cannot be met: the connection is not kept).
  TailStep sendTail();
  // The write deadline passed, or the server cut the request off, with the tail unsent.
  void abandonTail();

  // Starts the response of a new request.
  void begin(const RequestTraits& traits);
  // The request asked for "100-continue": the first body read sends it unless a response came first.
  void expectContinue() { continue_ = Continue::owed; }
  // Sends "100 Continue" when it is still owed; called before the first body read.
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
  int statusSent() const { return stage_ == Stage::headSent ? status_ : 0; }
  int64_t bodyBytesSent() const { return bodySent_; }

  Headers& header() override;
  std::optional<std::string> writeHeader(int code) override;
  bool write(std::string_view data) override;
  bool writeFile(int fd, int64_t offset, int64_t length) override;
  bool headerWritten() const override { return stage_ != Stage::open; }
  int status() const override { return stage_ != Stage::open ? status_ : 0; }
  bool cancelled() override;

 private:
  // How far the response got. The stages follow each other; a queued head ends as sent or as lost.
  enum class Stage {
    open,        // no final status yet: the handler's headers still count
    committed,   // the final status and headers are fixed; body bytes are held back for the head
    headQueued,  // the head is in out_, not yet handed to the socket
    headSent,    // bytes of the head reached the socket
    headLost,    // the head was written out, but the write failed before any byte of it went
  };
  // The "100 Continue" a request asked for.
  enum class Continue {
    notAsked,
    owed,     // sent at the first body read
    sent,
    forgone,  // the response (or the handler's own 100) came first
  };
  struct HeadFields;

  bool headWrittenOut() const { return stage_ >= Stage::headQueued; }
  void commitStatus(int code);
  // The handler's output begins: the status is committed and "100 Continue" is no longer sent.
  void beginOutput();
  // Decides the framing, queues the head and behind it the body held back so far. `firstBytes`
  // decide the content type; once the handler is done they are all of its output.
  void queueHead(std::string_view firstBytes, bool handlerDone);
  FramingInput framingInput(const HeadFields& known, size_t heldBytes, bool handlerDone) const;
  RequestBodyLeft drainRequestBody();
  void appendHead(const HeadFields& known, const ResponseFraming& framing, std::string_view firstBytes);
  void appendHeadLines(std::string& out, const Headers& headers, unsigned excluded);
  // writeFile's first bytes before the head, read and written as write() would; its result when
  // that used up the range or failed.
  std::optional<bool> writeFileStart(int fd, int64_t& offset, int64_t& length);
  bool queueFileBytes(int fd, int64_t offset, int64_t length);
  bool sendFileBytes(int fd, int64_t offset, int64_t length);
  // The range ends the body: sent without waiting, the rest left as the file tail. False when that
  // cannot be (the socket failed, the file ended early, no descriptor left): the waiting send goes on
  // from the advanced `offset` and `length` and meets the same end.
  bool deferLastFileBytes(int fd, int64_t& offset, int64_t& length);
  void dropFileTail();
  void emit(std::string_view data);
  void sendOut(std::string_view extra = {}, bool chunkTail = false, bool more = false);
  // Sends out_ as the response's last bytes: what the socket does not take now is kept for the tail.
  void sendLastOut();
  // Counts what a send of out_ followed by `extraBody` body bytes moved.
  void countSent(const IoResult& r, int64_t extraBody);
  bool sendInformational(int code);
  void failWrite();

  ResponseConnection& conn_;
  RequestTraits req_;
  Headers headers_;      // the handler's map
  Headers frozen_;       // the map as it was when the status was committed
  bool headersCopied_ = false;  // headers_ holds a copy of frozen_ for the handler to read
  Stage stage_ = Stage::open;
  Continue continue_ = Continue::notAsked;
  int status_ = 0;
  bool chunked_ = false;          // decided with the head
  bool closeAfterReply_ = false;  // asked for before the head; decided with it
  bool bodyRefused_ = false;      // the request body stays on the wire
  bool writeFailed_ = false;
  int64_t contentLength_ = -1;  // declared or computed body length, -1 unknown
  int64_t written_ = 0;         // body bytes the handler wrote
  int64_t bodyQueued_ = 0;      // body bytes in out_ (the rest of out_ is head and chunk framing)
  int64_t bodySent_ = 0;        // body bytes that reached the socket (or were kept for the tail)
  int64_t bodyInLastOut_ = 0;   // body bytes of the last write, which the tail may still hold
  std::string pending_;         // body bytes held before the head is decided
  std::string out_;             // bytes ready for the wire
  struct FileTail {
    int fd = -1;  // our own descriptor of the file, -1 without a tail
    int64_t offset = 0;
    int64_t left = 0;
  } tail_;
};

}  // namespace http
