#include "http/connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "base/log.h"
#include "base/system_error.h"
#include "http/fd_wait.h"
#include "http/h2/session.h"
#include "http/server_context.h"
#include "http/tls.h"
#include "http/url_decode.h"

namespace http {

namespace asio = boost::asio;

namespace {

// How long and how much a closing connection keeps reading what the client still sends, so that
// the client gets our last response instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr size_t kLingerDrainLimit = 4 << 20;
// What a connection waiting for its next request receives at once (see parkReceiving).
constexpr size_t kIdleBufferSize = 256;
// Room for a TLS client hello in one read (about 2 KiB with the largest key shares).
constexpr size_t kFirstReadSize = 4096;
// Body of an "OPTIONS *" request read before giving up on the connection.
constexpr size_t kMaxOptionsBody = 4 << 10;
constexpr size_t kBodyReadBufferLimit = 64 << 10;
// Body read ahead in one turn of the event loop before the connection lets others go first.
constexpr int64_t kReadAheadTurn = 256 << 10;

constexpr std::string_view kErrorHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

bool validHostHeader(std::string_view host) {
  static constexpr std::string_view kAllowed = "!$%&()*+,-.:;=[]'_~";
  for (unsigned char c : host) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool isOptionsStar(const Request& r) { return r.method == "OPTIONS" && r.target == "*"; }

// Could these bytes, completed, be one of the request starts that mark plain HTTP on a TLS port?
bool couldBecomePlainHttp(std::string_view bytes) {
  for (std::string_view start : {"GET /", "HEAD ", "POST ", "PUT /", "OPTIO"}) {
    if (start.substr(0, bytes.size()) == bytes) return true;
  }
  return false;
}

// How many of `moved` bytes, sent as `headSize` bytes of head followed by `bodySize` of body, were body.
int64_t bodyBytesAmong(size_t moved, size_t headSize, size_t bodySize) {
  if (moved <= headSize) return 0;
  return static_cast<int64_t>(std::min(moved - headSize, bodySize));
}

// What the response needs to know of the request.
RequestTraits requestTraits(const Request& r, bool chunkedBody) {
  RequestTraits traits;
  traits.head = r.method == "HEAD";
  traits.http11 = r.versionMinor >= 1;
  bool keepAliveToken = r.headers.hasToken("Connection", "keep-alive");
  bool closeToken = r.headers.hasToken("Connection", "close");
  traits.wants10KeepAlive = !traits.http11 && keepAliveToken;
  traits.wantsClose = closeToken || (!traits.http11 && !keepAliveToken);
  if (!traits.http11 && chunkedBody) {
    // HTTP/1.0 knows no transfer coding: such framing is suspect, so the connection ends with this
    // response (RFC 9112, 6.1).
    traits.wants10KeepAlive = false;
    traits.wantsClose = true;
  }
  traits.contentLength = r.contentLength;
  return traits;
}

// The first line of what a client sent, for the request log of a request that could not be read.
std::string_view firstLineOf(std::string_view bytes) {
  constexpr size_t kLongestLine = 8192;
  bytes = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), kLongestLine));
  return bytes;
}

}  // namespace

std::string_view clientAddressOf(std::string_view remoteAddr) {
  if (!remoteAddr.empty() && remoteAddr.front() == '[') return remoteAddr.substr(1, remoteAddr.find(']') - 1);
  return remoteAddr.substr(0, remoteAddr.rfind(':'));
}

std::string formatRemoteAddress(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

Connection::Connection(ServerContext& server, const asio::any_io_executor& loop, int fd, asio::ip::tcp protocol,
                       std::string remoteAddr)
    : server_(server),
      socket_(loop),
      timer_(loop),
      fd_(fd),
      protocol_(protocol),
      remoteAddr_(std::move(remoteAddr)),
      acceptedAt_(Clock::now()),
      response_(*this) {
  if (server_.tls) {
    auto tls = std::make_unique<TlsTransport>(fd_, server_.tls);
    tls_ = tls.get();
    transport_ = std::move(tls);
    phase_ = Phase::handshake;
  } else {
    transport_ = std::make_unique<PlainTransport>(fd_);
    phase_ = Phase::head;
  }
}

Connection::~Connection() {
  if (!socket_.is_open() && !fdClosed_) ::close(fd_);
}

void Connection::start() {
  if (phase_ == Phase::handshake) {
    // The handshake has to fit in the shorter of the two time-outs.
    const auto& o = server_.options;
    Deadline read = Deadline::after(o.readTimeout);
    Deadline write = Deadline::after(o.writeTimeout);
    readDeadline_ = Deadline::earlier(read, write);
    // The client's hello usually came with the connection: the handshake begins at once, and waits
    // (see continueHandshake) only when it has not.
    continueHandshake();
    return;
  }
  // The request usually came with the connection: it is read at once, and the connection waits (and
  // is registered with the loop) only when it is not there yet.
  readDeadline_ = Deadline::after(server_.options.readTimeout);
  serveRequests();
}

bool Connection::registerLocked() {
  if (socket_.is_open()) return true;
  if (fdClosed_) return false;
  boost::system::error_code ec;
  socket_.adopt(protocol_, fd_, ec);
  if (!ec) return true;
  brevant::logf("http: cannot wait for {}: {}", remoteAddr_, ec.message());
  return false;
}

// ---- parking -------------------------------------------------------------------------------------

uint64_t Connection::beginWaitLocked(const Deadline& deadline) {
  parked_ = true;
  parkDeadline_ = deadline;
  // The timer is lazy: a wait already due at or before this deadline stays and, when it fires,
  // looks at the deadline then in force. A busy keep-alive connection thus arms it rarely.
  if (!deadline.none() && (!timerArmed_ || timerDue_ > deadline.when())) armTimer(deadline.when());
  return ++ticket_;
}

void Connection::park(const Deadline& deadline, bool forWriting) {
  std::shared_ptr<Connection> self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (registerLocked()) {
      uint64_t ticket = beginWaitLocked(deadline);
      // Registering the wait re-arms the socket in the loop's epoll set, which reports bytes already
      // there too. The wait may also end without bytes (a late report); the stages cope with that.
      socket_.async_wait(forWriting ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                         [self, ticket](const boost::system::error_code&) { self->onSocketReady(ticket); });
      return;
    }
  }
  close();
}

// A connection waiting for a request (a new one, or an idle keep-alive one) waits with a receive rather
// than a readiness wait: asio registers the socket with epoll again for every readiness wait (one
// system call per request), while a receive first tries the socket and, once it found it drained,
// leaves the registration as it is and is completed by the next edge. The buffer is small, so idle
// connections stay cheap; a request that does not fit is read on by readHead as usual. Over TLS the
// bytes received are records: they are handed back to the transport, which decrypts them first.
void Connection::parkReceiving(const Deadline& deadline) {
  if (phase_ == Phase::handshake && !handshakeStarted_) {
    // The first bytes decide between TLS and plain HTTP (see checkForPlainHttp): they stay unread.
    park(deadline);
    return;
  }
  std::shared_ptr<Connection> self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (registerLocked()) {
      uint64_t ticket = beginWaitLocked(deadline);
      if (!idleBuffer_) idleBuffer_ = std::make_unique<char[]>(kIdleBufferSize);
      socket_.async_receive(asio::buffer(idleBuffer_.get(), kIdleBufferSize),
                            [self, ticket](const boost::system::error_code& ec, size_t bytes) {
                              self->onReceived(ticket, ec, bytes);
                            });
      return;
    }
  }
  close();
}

void Connection::onReceived(uint64_t ticket, const boost::system::error_code& ec, size_t bytes) {
  {
    std::lock_guard lock(mu_);
    if (!parked_ || ticket != ticket_ || closed_) return;
    parked_ = false;
  }
  if (tls_ != nullptr) {
    size_t got = ec ? 0 : bytes;
    if (got > 0 && phase_ == Phase::idle) startRequestRead();
    // Handed back after an error or the end too (as nothing), so that the drained mark of an earlier
    // receive does not outlive it.
    transport_->giveBackReceived(idleBuffer_.get(), got, kIdleBufferSize);
  } else if (!ec && bytes > 0) {
    if (phase_ == Phase::idle) startRequestRead();
    size_t room = 0;
    char* space = in_.space(bytes, std::max(bytes, server_.headLimit + 1), room);
    std::memcpy(space, idleBuffer_.get(), bytes);
    in_.commit(bytes);
  }
  // An end of stream or an error shows again to the read that readHead makes.
  resume();
}

void Connection::armTimer(Clock::time_point due) {
  std::shared_ptr<Connection> self = shared_from_this();
  uint64_t generation = ++timerGeneration_;
  timerArmed_ = true;
  timerDue_ = due;
  timer_.expires_at(due);
  timer_.async_wait([self, generation](const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->onTimer(generation);
  });
}

void Connection::onSocketReady(uint64_t ticket) {
  {
    std::lock_guard lock(mu_);
    if (!parked_ || ticket != ticket_ || closed_) return;
    parked_ = false;
  }
  resume();
}

void Connection::onTimer(uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    if (generation != timerGeneration_ || closed_) return;
    timerArmed_ = false;
    if (!parked_ || parkDeadline_.none()) return;  // running, or waiting without a deadline now
    if (Clock::now() < parkDeadline_.when()) {
      armTimer(parkDeadline_.when());
      return;
    }
    parked_ = false;
    ++ticket_;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  onDeadline();
}

void Connection::onDeadline() {
  if (phase_ == Phase::tail) {
    // The client took too long to take the rest of the answer: as a write that timed out.
    response_.abandonTail();
    endAnswer(false);
    return;
  }
  if (phase_ == Phase::body) {
    // The body did not come in time: the handler runs with what arrived, and its reads end in the
    // time-out as they would have had it waited itself.
    failBody("i/o timeout");
    serveRequests();
    return;
  }
  if (phase_ == Phase::handshake) {
    brevant::logf("http: TLS handshake error from {}: i/o timeout", remoteAddr_);
  }
  // A read time-out or an idle time-out: no answer, the connection just ends.
  close();
}

void Connection::resume() {
  switch (phase_) {
    case Phase::handshake:
      continueHandshake();
      return;
    case Phase::linger:
      continueLinger();
      return;
    case Phase::tail:
      if (continueTail() && nextRequest()) serveRequests();
      return;
    case Phase::idle:  // becomes head once a byte of the next request is really there
    case Phase::head:
    case Phase::body:
      serveRequests();
      return;
    case Phase::closed:
      return;
  }
}

// ---- shutdown support ----------------------------------------------------------------------------

bool Connection::closeIfIdle(Clock::time_point quietSince) {
  if (std::shared_ptr<h2::Session> session = http2Session()) return session->closeIfIdle(quietSince);
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    if (!parked_) return false;
    bool idle = phase_ == Phase::idle || phase_ == Phase::linger ||
                (!requestBytesSeen_ && plainPrefix_.empty() && acceptedAt_ <= quietSince &&
                 (phase_ == Phase::head || phase_ == Phase::handshake));
    if (!idle) return false;
    closeLocked();
  }
  server_.removeConnection(this);
  return true;
}

void Connection::cutOff() {
  if (std::shared_ptr<h2::Session> session = http2Session()) {
    session->cutOff();
    return;
  }
  bool tailCut = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    cut_.store(true);
    if (!parked_) {
      // A thread runs the connection: its reads and writes fail now, and it closes the connection.
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    tailCut = phase_ == Phase::tail;
    closeLocked();
  }
  if (tailCut) {
    // Parked and closed, the connection is no other thread's: its answer is reported here, as the
    // failed write would have reported it.
    response_.abandonTail();
    reportAnswer();
  }
  server_.removeConnection(this);
}

bool Connection::keepAlivesEnabled() const { return !server_.shuttingDown.load(std::memory_order_relaxed); }

// ---- closing ---------------------------------------------------------------------------------------

void Connection::closeLocked() {
  closed_ = true;
  parked_ = false;
  phase_ = Phase::closed;
  ++ticket_;  // a wait still outstanding finds itself stale
  timer_.cancel();
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
  else if (!fdClosed_) ::close(fd_);
  fdClosed_ = true;
}

void Connection::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closeLocked();
  }
  dropRequestState();
  server_.removeConnection(this);
}

void Connection::lingerClose() {
  transport_->shutdownSend();
  dropRequestState();
  linger();
}

void Connection::linger() {
  phase_ = Phase::linger;
  lingerDeadline_ = Deadline::after(kLingerTime);
  lingerDrained_ = 0;
  continueLinger();
}

void Connection::continueLinger() {
  char scratch[4096];
  while (true) {
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
    if (n > 0) {
      lingerDrained_ += static_cast<size_t>(n);
      if (lingerDrained_ > kLingerDrainLimit) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      park(lingerDeadline_);
      return;
    }
    break;  // end of stream or an error
  }
  close();
}

void Connection::replyAndClose(int status, std::string_view head, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  IoResult r = transport_->write(parts, 2, Deadline::after(server_.options.writeTimeout));
  reportRefusal(r.bytes > 0 ? status : kStatusClientClosedRequest, bodyBytesAmong(r.bytes, head.size(), body.size()));
  if (r.status != IoStatus::ok) {
    close();
    return;
  }
  lingerClose();
}

void Connection::replyParseFailure(int status, std::string_view text, bool plainText) {
  // The forms of the answer to a request that could not be read: "400 Bad Request" alone, or with
  // a reason ("400 Bad Request: missing required Host header").
  std::string publicText = fmt::format("{} {}", status, statusText(status));
  if (!text.empty() && !plainText) publicText += fmt::format(": {}", text);
  std::string body = plainText && !text.empty() ? std::string(text) : publicText;
  replyAndClose(status, fmt::format("HTTP/1.1 {}{}", publicText, kErrorHeaders), body);
}

// ---- the request log -------------------------------------------------------------------------------

void Connection::reportAnswer() {
  if (!server_.options.requestLog) return;
  AnsweredRequest answered;
  answered.clientAddress = clientAddressOf(remoteAddr_);
  answered.request = request_ ? &*request_ : nullptr;
  answered.status = response_.statusSent();
  if (answered.status == 0) {
    // No byte of the head went out: the client was gone, or the server gave up on the request.
    answered.status = response_.writeFailed() && !cut_.load() ? kStatusClientClosedRequest : kStatusNoResponse;
  }
  answered.bodyBytes = response_.bodyBytesSent();
  server_.options.requestLog(answered);
}

void Connection::reportRefusal(int status, int64_t bodyBytes) {
  if (!server_.options.requestLog) return;
  AnsweredRequest answered;
  answered.clientAddress = clientAddressOf(remoteAddr_);
  // The parser fills the request line in once it has read it whole; before that, the raw first line.
  if (request_ && !request_->method.empty()) answered.request = &*request_;
  else answered.rawRequestLine = firstLineOf(in_.data());
  answered.status = status;
  answered.bodyBytes = bodyBytes;
  server_.options.requestLog(answered);
}

// ---- TLS handshake -------------------------------------------------------------------------------

void Connection::continueHandshake() {
  if (!handshakeStarted_) {
    switch (checkForPlainHttp()) {
      case PlainCheck::tls:
        handshakeStarted_ = true;
        requestBytesSeen_ = true;  // a handshake under way is work, not idleness
        break;
      case PlainCheck::wait:
        park(readDeadline_);
        return;
      case PlainCheck::finished:
        return;
    }
  }
  while (true) {
    std::string error;
    HandshakeStep step = tls_->handshake(readDeadline_, error);
    if (step == HandshakeStep::done) break;
    if (step == HandshakeStep::wantRead) {
      parkReceiving(readDeadline_);
      return;
    }
    if (step == HandshakeStep::wantWrite) {
      WaitResult w = waitForFd(fd_, POLLOUT, readDeadline_);
      if (w == WaitResult::ready) continue;
      error = w == WaitResult::timeout ? "i/o timeout" : brevant::systemErrorReason(errno);
    }
    brevant::logf("http: TLS handshake error from {}: {}", remoteAddr_, error);
    close();
    return;
  }
  requestBytesSeen_ = false;
  if (tls_->negotiatedH2()) {
    startHttp2({});
    return;
  }
  startRequestRead();
  serveRequests();
}

void Connection::startHttp2(std::string received) {
  bool registered;
  {
    std::lock_guard lock(mu_);
    registered = !closed_ && registerLocked();
  }
  if (!registered) {
    close();
    return;
  }
  h2::SessionSetup setup{server_, socket_, *transport_, remoteAddr_, tls_ != nullptr, std::move(received),
                         shared_from_this(), [this] { close(); }};
  auto session = std::make_shared<h2::Session>(std::move(setup));
  {
    std::lock_guard lock(mu_);
    h2_ = session;
  }
  session->start();
}

std::shared_ptr<h2::Session> Connection::http2Session() {
  std::lock_guard lock(mu_);
  return h2_;
}

Connection::PlainCheck Connection::checkForPlainHttp() {
  // The first five bytes decide. Fewer bytes that could still become a plain request are taken off
  // the socket and held (a TLS hello never starts like that), so that waiting for the rest does not
  // wake us up again and again.
  std::optional<PlainCheck> settled = plainPrefix_.empty() ? readFirstBytes() : readPlainPrefix();
  if (settled) return *settled;
  if (plainPrefix_.size() == 5 && looksLikePlainHttp(plainPrefix_.data())) {
    refusePlainHttp();
  } else {
    brevant::logf("http: TLS handshake error from {}: tls: first record does not look like a TLS handshake",
                  remoteAddr_);
    close();
  }
  return PlainCheck::finished;
}

std::optional<Connection::PlainCheck> Connection::readFirstBytes() {
  // Read rather than peeked: a TLS hello goes to the session, which reads it before the socket, and
  // as it did not fill the buffer the session's next read knows the socket drained. A peek would cost
  // that read and the session's read after it.
  char bytes[kFirstReadSize];
  ssize_t n;
  do n = ::recv(fd_, bytes, sizeof bytes, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return PlainCheck::wait;
  if (n <= 0) {
    brevant::logf("http: TLS handshake error from {}: {}", remoteAddr_, n == 0 ? "EOF" : brevant::systemErrorReason(errno));
    close();
    return PlainCheck::finished;
  }
  std::string_view seen(bytes, static_cast<size_t>(n));
  bool tls = n >= 5 ? !looksLikePlainHttp(bytes) : !couldBecomePlainHttp(seen);
  if (tls) {
    tls_->giveBackReceived(bytes, seen.size(), sizeof bytes);
    return PlainCheck::tls;
  }
  // What follows the first five bytes of a plain request is dropped with the rest of it.
  plainPrefix_.assign(seen.substr(0, 5));
  return n < 5 ? std::optional(PlainCheck::wait) : std::nullopt;
}

std::optional<Connection::PlainCheck> Connection::readPlainPrefix() {
  char bytes[5];
  ssize_t n;
  do n = ::recv(fd_, bytes, 5 - plainPrefix_.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return PlainCheck::wait;
  if (n <= 0) {
    brevant::logf("http: TLS handshake error from {}: EOF", remoteAddr_);
    close();
    return PlainCheck::finished;
  }
  plainPrefix_.append(bytes, static_cast<size_t>(n));
  if (plainPrefix_.size() < 5 && couldBecomePlainHttp(plainPrefix_)) return PlainCheck::wait;
  return std::nullopt;
}

void Connection::refusePlainHttp() {
  static constexpr std::string_view kReply =
      "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
  static constexpr size_t kHeadSize = kReply.find("\r\n\r\n") + 4;
  ssize_t sent = ::send(fd_, kReply.data(), kReply.size(), MSG_NOSIGNAL);
  size_t moved = sent > 0 ? static_cast<size_t>(sent) : 0;
  reportRefusal(moved > 0 ? 400 : kStatusClientClosedRequest,
                bodyBytesAmong(moved, kHeadSize, kReply.size() - kHeadSize));
  // No TLS session began that could be closed: only the socket's sending side ends.
  ::shutdown(fd_, SHUT_WR);
  linger();
}

// ---- requests ------------------------------------------------------------------------------------

void Connection::serveRequests() {
  do {
    if (phase_ != Phase::body) {
      if (readHead() != HeadOutcome::ready) return;
      if (!beginResponse()) return;
    }
    if (!readBodyAhead()) return;
    phase_ = Phase::head;
    if (!serveOne()) return;
  } while (nextRequest());
}

void Connection::startRequestRead() {
  phase_ = Phase::head;
  readDeadline_ = Deadline::after(server_.options.readTimeout);
}

bool Connection::nextRequest() {
  endRequest();
  requestBytesSeen_ = false;
  if (!in_.empty() || transport_->hasBufferedInput()) {
    // A pipelined request is already here.
    startRequestRead();
    return true;
  }
  // Waiting, the connection holds no buffers of the last request.
  phase_ = Phase::idle;
  idleDeadline_ = Deadline::after(server_.options.idleTimeout);
  response_.releaseBuffers();
  in_.releaseIfEmpty();
  // The wait begins behind the loop's other ready work: a client answered just now is still busy
  // with the answer, but by then it has often sent its next request, which the wait's first receive
  // then takes at once, without a turn through epoll (with many busy connections most waits end so).
  std::shared_ptr<Connection> self = shared_from_this();
  asio::post(socket_.get_executor(), [self] { self->parkReceiving(self->idleDeadline_); });
  return false;
}

void Connection::startRequestState() {
  request_.emplace();
  parser_.emplace(*request_, server_.headLimit);
  body_.clear();
  aheadTarget_ = 0;
  bodyEnded_ = true;
  bodyError_.clear();
}

void Connection::endRequest() {
  body_.clear();
  parser_.reset();
  request_.reset();
}

void Connection::dropRequestState() {
  endRequest();
  response_.releaseBuffers();
}

Connection::HeadOutcome Connection::readHead() {
  if (!parser_) startRequestState();
  while (true) {
    // Stray line breaks after a POST body are tolerated (old clients sent them).
    while (lineBreaksToSkip_ > 0 && !in_.empty() && (in_.data()[0] == '\r' || in_.data()[0] == '\n')) {
      in_.consume(1);
      --lineBreaksToSkip_;
    }
    if (!in_.empty()) {
      HeadOutcome parsed = parseHead();
      if (parsed != HeadOutcome::more) return parsed;
    }
    HeadOutcome read = readHeadBytes();
    if (read != HeadOutcome::more) return read;
  }
}

Connection::HeadOutcome Connection::parseHead() {
  lineBreaksToSkip_ = 0;
  requestBytesSeen_ = true;
  if (tls_ == nullptr && !anyRequest_ && h2::couldBePreface(in_.data())) {
    // HTTP/2 with prior knowledge: no HTTP/1.x request starts like its preface.
    if (in_.size() < h2::kClientPreface.size()) return HeadOutcome::more;
    std::string received(in_.data());
    in_.consume(in_.size());
    startHttp2(std::move(received));
    return HeadOutcome::ended;
  }
  size_t used = 0;
  ParseStatus status = parser_->feedHead(in_.data(), used);
  in_.consume(used);
  if (status == ParseStatus::headDone) return prepareRequest() ? HeadOutcome::ready : HeadOutcome::ended;
  if (status == ParseStatus::needMore) return HeadOutcome::more;
  refuseHead(status);
  return HeadOutcome::ended;
}

void Connection::refuseHead(ParseStatus status) {
  switch (status) {
    case ParseStatus::headTooLarge:
      replyParseFailure(431, {}, false);
      return;
    case ParseStatus::badVersion:
      replyParseFailure(505, "unsupported protocol version", false);
      return;
    case ParseStatus::unsupportedTransferEncoding:
      replyParseFailure(501, "Unsupported transfer encoding", true);
      return;
    default:
      replyParseFailure(400, {}, false);
      return;
  }
}

Connection::HeadOutcome Connection::readHeadBytes() {
  size_t room = 0;
  char* space = in_.space(2048, server_.headLimit + 1, room);
  if (room == 0) {
    replyParseFailure(431, {}, false);
    return HeadOutcome::ended;
  }
  IoResult r = transport_->readNow(space, room);
  if (phase_ == Phase::idle && r.status != IoStatus::wouldBlock) startRequestRead();
  switch (r.status) {
    case IoStatus::ok:
      in_.commit(r.bytes);
      return HeadOutcome::more;
    case IoStatus::wouldBlock:
      return waitForHead();
    case IoStatus::eof:
      // A head cut short is answered (the client may still read); an end between requests is not.
      if (requestBytesSeen_) replyParseFailure(400, {}, false);
      else close();
      return HeadOutcome::ended;
    default:
      close();
      return HeadOutcome::ended;
  }
}

Connection::HeadOutcome Connection::waitForHead() {
  if (phase_ == Phase::idle) {
    // Woken without bytes (readiness can be reported late): keep waiting as idle.
    parkReceiving(idleDeadline_);
    return HeadOutcome::parked;
  }
  if (transport_->readNeedsWritable()) {
    // TLS has to send something first; that is short, wait for it here.
    if (waitForFd(fd_, POLLOUT, readDeadline_) == WaitResult::ready) return HeadOutcome::more;
    close();
    return HeadOutcome::ended;
  }
  // Over TLS the rest of a head is waited for with a receive too (its bytes go to the transport);
  // a plain head goes on in place, read by readHeadBytes within the head limit.
  if (tls_ != nullptr) parkReceiving(readDeadline_);
  else park(readDeadline_);
  return HeadOutcome::parked;
}

bool Connection::prepareRequest() {
  anyRequest_ = true;
  Request& r = *request_;
  std::optional<RequestTarget> target = parseRequestTarget(r.target);
  if (!target || parser_->hostCount() > 1) {
    replyParseFailure(400, {}, false);
    return false;
  }
  bool http11 = r.versionMajor > 1 || (r.versionMajor == 1 && r.versionMinor >= 1);
  if (http11 && parser_->hostCount() == 0 && r.method != "CONNECT") {
    replyParseFailure(400, "missing required Host header", false);
    return false;
  }
  // The authority of an absolute target stands in for the Host header, so it is held to the same rule.
  bool validHost = parser_->hostCount() == 0 || validHostHeader(parser_->hostValue());
  if (!validHost || !validHostHeader(target->host)) {
    replyParseFailure(400, "malformed Host header", false);
    return false;
  }
  r.path = std::move(target->path);
  r.rawQuery = std::move(target->rawQuery);
  r.host = !target->host.empty() ? std::move(target->host) : parser_->hostValue();
  r.remoteAddr = remoteAddr_;
  r.tls = tls_ != nullptr;
  r.contentLength = parser_->contentLength();
  r.body = std::shared_ptr<BodyReader>(shared_from_this(), static_cast<BodyReader*>(this));
  r.setConnectionControl(this);
  bodyEnded_ = parser_->done();
  writeDeadline_ = Deadline::after(server_.options.writeTimeout);
  return true;
}

bool Connection::beginResponse() {
  Request& r = *request_;
  const RequestTraits traits = requestTraits(r, parser_->chunked());
  response_.begin(traits);
  if (isOptionsStar(r)) {
    // Answered by the server itself, which reads a few KiB of a body to keep the connection.
    aheadTarget_ = kMaxOptionsBody + 1;
    return true;
  }
  bool waitsForContinue = false;
  std::string expect = r.headers.get("Expect");
  if (headerHasToken(expect, "100-continue")) {
    waitsForContinue = traits.http11 && r.contentLength != 0;
    if (waitsForContinue) response_.expectContinue();
  } else if (!expect.empty()) {
    refuseExpectation();
    return false;
  }
  aheadTarget_ = readAheadTarget(waitsForContinue);
  // The client holds its body back until asked; reading it begins now.
  if (waitsForContinue && aheadTarget_ > 0) response_.continueBeforeBodyRead();
  return true;
}

void Connection::refuseExpectation() {
  response_.header().set("Connection", "close");
  response_.writeHeader(417);
  response_.finish();
  reportAnswer();
  close();
}

int64_t Connection::readAheadTarget(bool waitsForContinue) const {
  if (parser_->done()) return 0;
  int64_t budget = server_.handler.bodyBudget ? std::max<int64_t>(0, server_.handler.bodyBudget(*request_)) : 0;
  // Without a budget nobody asks a waiting client for its body: the handler answers at once, and the
  // connection is not kept (see decideFraming).
  if (waitsForContinue && budget == 0) return 0;
  // A body that would be drained after the response is read whole now, so that draining never waits.
  int64_t remaining = parser_->remaining();
  bool drainable = remaining < 0 || remaining < kDrainLimit;
  return drainable ? std::max<int64_t>(budget, kDrainLimit + 1) : budget;
}

bool Connection::readBodyAhead() {
  char scratch[16384];
  const int64_t before = body_.size();
  while (!bodyEnded_ && bodyError_.empty() && body_.size() < aheadTarget_) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof scratch, aheadTarget_ - body_.size()));
    size_t stored = 0;
    ParseStatus status = takeBody(scratch, want, stored);
    if (stored > 0) {
      std::string error = body_.append(std::string_view(scratch, stored));
      if (!error.empty()) failBody(std::move(error));
      continue;
    }
    if (status == ParseStatus::done || status == ParseStatus::malformed) continue;
    // The input is used up. A fast client does not keep the loop to itself: after a turn's worth,
    // the socket is read again behind whatever else is ready.
    bool turnUsed = body_.size() - before >= kReadAheadTurn && !transport_->hasBufferedInput();
    if (!turnUsed) {
      if (takeInput() != Intake::none) continue;
      if (transport_->readNeedsWritable()) {
        // TLS has to send something first; that is short, wait for it here.
        waitForInput();
        continue;
      }
    }
    phase_ = Phase::body;
    park(readDeadline_);
    return false;
  }
  return true;
}

bool Connection::serveOne() {
  if (isOptionsStar(*request_)) {
    // Answered here, never by the handler: 200, empty body. A larger body than a few KiB ends
    // the connection.
    response_.header().set("Content-Length", "0");
    if (!bodyEnded_) response_.closeAfterReply(true);
  } else {
    runHandler();
    if (phase_ == Phase::closed) return false;
  }
  bool keep = response_.finish();
  if (!response_.hasTail()) return endAnswer(keep);
  keepAfterTail_ = keep;
  phase_ = Phase::tail;
  return continueTail();
}

bool Connection::continueTail() {
  switch (response_.sendTail()) {
    case ConnectionResponse::TailStep::waiting:
      park(writeDeadline_, true);
      return false;
    case ConnectionResponse::TailStep::done:
      return endAnswer(keepAfterTail_);
    case ConnectionResponse::TailStep::failed:
      return endAnswer(false);
  }
  return endAnswer(false);
}

bool Connection::endAnswer(bool keep) {
  keep = keep && keepAlivesEnabled() && !cut_.load();
  reportAnswer();
  lineBreaksToSkip_ = request_->method == "POST" ? 4 : 0;
  if (keep) return true;
  // The client may still be sending (a refused body, pipelined requests): read and drop that for a
  // moment after our FIN, so that it gets our answer rather than a reset. With nothing on the way, a
  // close sends the FIN after the answer and there is nothing to wait for.
  if (response_.writeFailed()) {
    close();
  } else if (nothingLeftToRead()) {
    transport_->sayGoodbye();
    close();
  } else {
    lingerClose();
  }
  return false;
}

bool Connection::nothingLeftToRead() {
  if (!in_.empty() || transport_->hasBufferedInput() || !bodyEnded_ || response_.lingerBeforeClose()) return false;
  char byte;
  ssize_t n;
  do n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void Connection::runHandler() {
  try {
    server_.handler.serve(response_, *request_);
  } catch (const std::exception& e) {
    brevant::logf("http: panic serving {}: {}", remoteAddr_, e.what());
    reportAnswer();
    close();
  } catch (...) {
    brevant::logf("http: panic serving {}: unknown exception", remoteAddr_);
    reportAnswer();
    close();
  }
}

// ---- the request body ------------------------------------------------------------------------------

ReadResult Connection::failBody(std::string error) {
  bodyError_ = std::move(error);
  bodyEnded_ = false;
  response_.closeAfterReply(false);
  return {0, false, bodyError_};
}

ReadResult Connection::read(char* buffer, size_t capacity) {
  if (capacity == 0) return {};
  if (body_.unread() > 0) return readHeldBody(buffer, capacity);
  if (!bodyError_.empty()) return {0, false, bodyError_};
  if (!parser_ || bodyEnded_) return {0, true, {}};
  // Past what was read ahead (a handler reading more than its budget): this thread waits for the
  // client, at most until the read deadline.
  response_.continueBeforeBodyRead();
  while (true) {
    size_t stored = 0;
    ParseStatus status = takeBody(buffer, capacity, stored);
    if (status == ParseStatus::malformed) return {stored, false, bodyError_};
    if (stored > 0 || status == ParseStatus::done) return {stored, bodyEnded_, {}};
    Intake intake = takeInput();
    if (intake == Intake::failed || (intake == Intake::none && !waitForInput())) return {0, false, bodyError_};
  }
}

ReadResult Connection::readHeldBody(char* buffer, size_t capacity) {
  std::string error;
  size_t n = body_.read(buffer, capacity, error);
  if (!error.empty()) return failBody(std::move(error));
  return {n, body_.unread() == 0 && bodyEnded_, {}};
}

ParseStatus Connection::takeBody(char* out, size_t capacity, size_t& stored) {
  size_t used = 0;
  ParseStatus status = parser_->feedBody(in_.data(), out, capacity, used, stored);
  in_.consume(used);
  if (status == ParseStatus::done) bodyEnded_ = true;
  if (status == ParseStatus::malformed) failBody("malformed chunked encoding");
  return status;
}

Connection::Intake Connection::takeInput() {
  if (cut_.load()) {
    failBody("http: server is shutting down");
    return Intake::failed;
  }
  size_t room = 0;
  char* space = in_.space(4096, kBodyReadBufferLimit, room);
  if (room == 0) {
    // The buffer is full of a chunk line or trailer that the parser still cannot take.
    failBody("malformed chunked encoding");
    return Intake::failed;
  }
  IoResult r = transport_->readNow(space, room);
  switch (r.status) {
    case IoStatus::ok:
      in_.commit(r.bytes);
      return Intake::bytes;
    case IoStatus::wouldBlock:
      return Intake::none;
    case IoStatus::eof:
      failBody("unexpected EOF");
      return Intake::failed;
    default:
      failBody(r.error.empty() ? "read error" : r.error);
      return Intake::failed;
  }
}

bool Connection::waitForInput() {
  short events = transport_->readNeedsWritable() ? POLLOUT : POLLIN;
  WaitResult w = waitForFd(fd_, events, readDeadline_);
  if (w == WaitResult::ready) return true;
  failBody(w == WaitResult::timeout ? "i/o timeout" : brevant::systemErrorReason(errno));
  return false;
}

int64_t Connection::unreadBodyBytes() const {
  if (!parser_ || parser_->done()) return 0;
  return parser_->remaining();
}

Connection::DrainResult Connection::drainBody(size_t limit) {
  body_.clear();
  if (!bodyError_.empty()) return DrainResult::failed;
  char scratch[8192];
  size_t total = 0;
  while (!bodyEnded_) {
    size_t stored = 0;
    ParseStatus status = takeBody(scratch, sizeof scratch, stored);
    total += stored;
    if (status == ParseStatus::malformed) return DrainResult::failed;
    if (total > limit) return DrainResult::moreLeft;
    if (stored > 0 || status == ParseStatus::done) continue;
    Intake intake = takeInput();
    if (intake == Intake::failed) return DrainResult::failed;
    if (intake == Intake::none) return DrainResult::moreLeft;
  }
  return DrainResult::ended;
}

// ---- output ----------------------------------------------------------------------------------------

IoResult Connection::send(const iovec* parts, int count, bool more) {
  if (cut_.load()) return {IoStatus::failed, 0, "connection cut off"};
  return transport_->write(parts, count, writeDeadline_, more);
}

IoResult Connection::sendFile(int file, int64_t offset, int64_t length) {
  if (cut_.load()) return {IoStatus::failed, 0, "connection cut off"};
  return transport_->sendFile(file, offset, length, writeDeadline_);
}

IoResult Connection::sendFileNow(int file, int64_t offset, int64_t length) {
  if (cut_.load()) return {IoStatus::failed, 0, "connection cut off"};
  return transport_->sendFileNow(file, offset, length);
}

IoResult Connection::sendNow(const iovec* parts, int count) {
  if (cut_.load()) return {IoStatus::failed, 0, "connection cut off"};
  return transport_->writeNow(parts, count);
}

IoResult Connection::flushNow() {
  if (cut_.load()) return {IoStatus::failed, 0, "connection cut off"};
  return transport_->flushNow();
}

bool Connection::clientGone() {
  if (cut_.load()) return true;
  pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  if (!(p.revents & POLLRDHUP)) return false;
  // The client closed its sending side. When the server reads no more of the body (it failed, or
  // the handler refused the rest), nothing it sent can still be answered: it is gone. Otherwise bytes
  // still unread (a body, pipelined requests) mean it may be waiting for answers; only once they
  // are taken in and nothing follows is it gone.
  if (!bodyError_.empty() || response_.lingerBeforeClose()) return true;
  if (parser_ && !parser_->done()) return false;
  while (true) {
    size_t room = 0;
    char* space = in_.space(1024, kBodyReadBufferLimit, room);
    if (room == 0) return false;
    IoResult r = transport_->readNow(space, room);
    if (r.status == IoStatus::ok) {
      in_.commit(r.bytes);
      continue;
    }
    if (r.status == IoStatus::wouldBlock) return false;
    return in_.empty();
  }
}

}  // namespace http
