// One accepted connection and its whole life: TLS handshake, request heads read with the read
// deadline, the request body read ahead of the handler, the handler run for each request, the
// response written with the write deadline, keep-alive and pipelining, and the close.
//
// Threads: a connection is either parked (waiting for bytes, with a timer for its deadline, holding no
// thread) or run by exactly one reactor thread, which reads, calls the handler and writes
// synchronously with non-blocking I/O and waits bounded by the deadlines. The graceful shutdown may
// close a parked connection or cut off a running one from another thread; `mu_` orders that against
// parking.
//
// Request bodies: a client may send its body slowly or never, so the body is read before the handler
// runs, parked between reads like a head: as far as the handler's budget (Handler::bodyBudget) and,
// unless the client waits for "100 Continue", as far as the server would drain it after the response
// anyway. A body that failed (the client left, the read deadline, a malformed chunk) reaches the
// handler as the bytes that arrived followed by the error. Thus neither reading nor draining a body
// holds a thread while the client is silent; only a handler that reads past its budget waits for it.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/adopted_socket.h"
#include "http/body_buffer.h"
#include "http/connection_response.h"
#include "http/deadline.h"
#include "http/input_buffer.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/transport.h"

namespace http {

struct ServerContext;
class TlsTransport;
namespace h2 {
class Session;
}

class Connection final : public std::enable_shared_from_this<Connection>,
                         public ConnectionControl,
                         private BodyReader,
                         private ResponseConnection {
 public:
  // Takes `fd`, a connected non-blocking socket of `protocol`, to be served on `loop`.
  Connection(ServerContext& server, const boost::asio::any_io_executor& loop, int fd,
             boost::asio::ip::tcp protocol, std::string remoteAddr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Begins serving; called once, after the connection is registered.
  void start();

  // For the graceful shutdown, from any thread. Closes the connection when it waits between
  // requests (or, when accepted before `quietSince`, still waits for its first byte). True when the
  // connection is closed now.
  bool closeIfIdle(Clock::time_point quietSince);
  // Cuts a running request off (its writes fail, cancelled() turns true) and closes a parked one.
  void cutOff();

  // ConnectionControl: see Request::closeAfterResponse.
  void closeAfterResponse() override { response_.closeAfterReply(true); }

 private:
  // tail: the handler returned, the rest of its answer goes out as the socket takes it.
  enum class Phase { handshake, head, body, tail, idle, linger, closed };
  // `more`: bytes of the head were taken in, parse again.
  enum class HeadOutcome { ready, parked, ended, more };
  enum class PlainCheck { tls, wait, finished };
  enum class Intake { bytes, none, failed };

  // Parking: wait for the socket to become readable (without reading), or writable with
  // `forWriting`, or the deadline.
  void park(const Deadline& deadline, bool forWriting = false);
  // Marks the connection parked until `deadline` and returns the new wait's ticket; mu_ held.
  uint64_t beginWaitLocked(const Deadline& deadline);
  // Waiting for a request on plain TCP: wait by receiving into a small buffer (see the definition).
  void parkReceiving(const Deadline& deadline);
  void onReceived(uint64_t ticket, const boost::system::error_code& ec, size_t bytes);
  void armTimer(Clock::time_point due);
  void onSocketReady(uint64_t ticket);
  void onTimer(uint64_t generation);
  void resume();
  void onDeadline();

  // The stages run by the thread that holds the connection.
  void continueHandshake();
  PlainCheck checkForPlainHttp();
  // The first bytes on a TLS port: the first read hands a TLS hello to the session, later ones take
  // in the rest of a plain prefix. They give what the check comes to, or none once the bytes held can
  // be judged.
  std::optional<PlainCheck> readFirstBytes();
  std::optional<PlainCheck> readPlainPrefix();
  void refusePlainHttp();
  void serveRequests();
  // Reading a request begins: its read time starts now.
  void startRequestRead();
  // After an answer on a kept connection: true when a pipelined request is already here; otherwise
  // the connection waits idle for the next one.
  bool nextRequest();
  HeadOutcome readHead();
  HeadOutcome parseHead();
  HeadOutcome readHeadBytes();
  HeadOutcome waitForHead();
  void refuseHead(ParseStatus status);
  bool prepareRequest();
  bool beginResponse();
  int64_t readAheadTarget(bool waitsForContinue) const;
  bool readBodyAhead();
  void refuseExpectation();
  bool serveOne();
  void runHandler();
  // Sends what the socket takes of the response's tail; parks until it takes more. True when the
  // response is complete and the connection goes on with the next request.
  bool continueTail();
  // The response is complete (or failed): it is logged and the connection kept or closed. True when
  // the connection goes on with the next request.
  bool endAnswer(bool keep);
  void startRequestState();
  // Forgets the request just answered; dropRequestState also gives the response's buffers back.
  void endRequest();
  void dropRequestState();
  // Writes `head` and `body`, reports the refusal with `status` to the request log, and closes.
  void replyAndClose(int status, std::string_view head, std::string_view body);
  void replyParseFailure(int status, std::string_view text, bool plainText);
  void lingerClose();
  // Reads and drops what the client still sends for a moment after our FIN, then closes.
  void linger();
  // Tells the request log about the request just answered (reportAnswer) or refused by the server
  // itself before a handler saw it (reportRefusal); called before the request state is dropped.
  void reportAnswer();
  void reportRefusal(int status, int64_t bodyBytes);
  // The request read to its end and no byte of another one there, neither on the socket nor held
  // by the transport (TLS records read ahead): closing at once cannot reset the connection under
  // the answer.
  bool nothingLeftToRead();
  void continueLinger();
  void close();
  // Hands the connection to an HTTP/2 session (ALPN chose h2, or a plain client opened with the
  // preface); `received` are the bytes read so far.
  void startHttp2(std::string received);
  std::shared_ptr<h2::Session> http2Session();
  // The one way a connection closes: its socket, its waits and its timer; mu_ held. The caller
  // removes the connection from the server once mu_ is released.
  void closeLocked();

  // The request body as the handler reads it (BodyReader).
  ReadResult read(char* buffer, size_t capacity) override;
  ReadResult readHeldBody(char* buffer, size_t capacity);
  ReadResult failBody(std::string error);
  // Moves body bytes from the input buffer to `out`; marks the body ended, or failed when malformed.
  ParseStatus takeBody(char* out, size_t capacity, size_t& stored);
  // Reads what the socket holds into the input buffer, without waiting; a failure fails the body.
  Intake takeInput();
  // Waits on this thread until the socket can go on, at most until the read deadline.
  bool waitForInput();
  // What the response needs of the connection (ResponseConnection).
  int64_t unreadBodyBytes() const override;
  DrainResult drainBody(size_t limit) override;
  bool bodyEnded() const override { return bodyEnded_; }
  bool clientGone() override;
  bool keepAlivesEnabled() const override;
  bool wasCutOff() const override { return cut_.load(std::memory_order_relaxed); }
  IoResult send(const iovec* parts, int count, bool more) override;
  IoResult sendFile(int file, int64_t offset, int64_t length) override;
  IoResult sendFileNow(int file, int64_t offset, int64_t length) override;
  IoResult sendNow(const iovec* parts, int count) override;
  IoResult flushNow() override;
  size_t unsentBytes() const override { return transport_->unsentBytes(); }

  // The loop's epoll set gets the socket (socket_ takes fd_) only when the connection first waits.
  // False when no socket could be made for it. Called with mu_ held.
  bool registerLocked();

  ServerContext& server_;
  AdoptedSocket socket_;  // not open until registered
  boost::asio::steady_timer timer_;
  const int fd_;
  const boost::asio::ip::tcp protocol_;
  bool fdClosed_ = false;  // fd_ is closed, by socket_ or by us (guarded by mu_)
  const std::string remoteAddr_;
  const Clock::time_point acceptedAt_;
  std::unique_ptr<Transport> transport_;
  TlsTransport* tls_ = nullptr;  // transport_ when serving TLS

  std::mutex mu_;
  bool parked_ = false;   // a wait is outstanding (guarded by mu_)
  uint64_t ticket_ = 0;   // identifies the current wait (guarded by mu_)
  bool closed_ = false;   // guarded by mu_
  Deadline parkDeadline_;            // the deadline of the current wait (guarded by mu_)
  bool timerArmed_ = false;          // a timer wait is outstanding (guarded by mu_)
  Clock::time_point timerDue_{};     // when it fires (guarded by mu_)
  uint64_t timerGeneration_ = 0;     // identifies the outstanding timer wait (guarded by mu_)
  std::atomic<bool> cut_{false};
  Phase phase_;

  InputBuffer in_;
  std::unique_ptr<char[]> idleBuffer_;  // what parkReceiving() receives into
  Deadline readDeadline_;
  Deadline writeDeadline_;
  Deadline idleDeadline_;
  Deadline lingerDeadline_;
  size_t lingerDrained_ = 0;
  bool requestBytesSeen_ = false;   // a byte of the current request arrived
  int lineBreaksToSkip_ = 0;        // tolerated stray CRLF after a POST body
  bool keepAfterTail_ = false;      // the response being finished by its tail may keep the connection
  std::string plainPrefix_;         // TLS port: first bytes held while deciding whether they are HTTP
  bool handshakeStarted_ = false;
  bool anyRequest_ = false;         // a request head was read on this connection
  std::shared_ptr<h2::Session> h2_;  // serving HTTP/2 (guarded by mu_)

  std::optional<Request> request_;
  std::optional<RequestParser> parser_;
  BodyBuffer body_;          // the body read ahead of the handler
  int64_t aheadTarget_ = 0;  // how much of the body to read ahead
  bool bodyEnded_ = true;
  std::string bodyError_;
  ConnectionResponse response_;
};

// "127.0.0.1:50312" or "[::1]:50312"; IPv4-mapped IPv6 addresses are shown as IPv4.
std::string formatRemoteAddress(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace http
