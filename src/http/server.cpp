#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/system_error.h"
#include "http/connection.h"
#include "http/listener.h"
#include "http/server_context.h"
#include "http/transport.h"
#include "platform/exclusive_wait.h"
#include "platform/process_settings.h"
#include "platform/usable_cores.h"

namespace http {

namespace asio = boost::asio;

namespace {

// Event loops: one per core the process may use, at least two.
int eventLoops() { return std::max(2, platform::usableCores()); }

bool temporaryAcceptError(int v) {
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED || v == EINTR ||
         v == EAGAIN || v == EPROTO || v == EPERM;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// Connections one wake-up of a loop's acceptor takes at most before it turns to its other work, so that
// a loop swamped with new connections leaves some to the others (each new connection wakes another
// waiting loop). A TLS handshake costs a millisecond of CPU: there each wake-up takes one, and the
// loops share a burst of new connections between them.
constexpr int kAcceptBatch = 16;
constexpr int kTlsAcceptBatch = 1;

}  // namespace

struct Server::Impl {
  Impl(ServerOptions options, Handler handler)
      : ctx(std::move(options), std::move(handler), eventLoops()) {
    ctx.headLimit = ctx.options.maxHeaderBytes + 4096;
  }
  ~Impl();

  // Every loop accepts on the listening socket itself (through a descriptor of its own), so a new
  // connection is served from the start by the thread that took it, with no hand-over between loops;
  // a busy loop takes fewer.
  struct LoopAcceptor {
    explicit LoopAcceptor(asio::io_context& io) : acceptor(io), retry(io) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::chrono::milliseconds backoff{0};
    asio::ip::tcp protocol = asio::ip::tcp::v6();  // the listening socket's, for the accepted ones
    // This loop's wait for connections when the system makes it exclusive (see platform/exclusive_wait.h).
    std::optional<platform::ExclusiveWait> exclusive;
    bool waitArmed = false;  // an async_wait on the acceptor is pending (guarded by acceptMu)
  };

  std::optional<std::string> startAccepting(asio::ip::tcp::acceptor& listener);
  // Arms the loop's wait for connections unless it is armed, then takes what the listening socket
  // holds already. The order matters with exclusive waits: the kernel tells one loop of a new
  // connection, and a wake that reached this loop's epoll set while no wait was armed (at the start,
  // or taken by another thread of the loop between a wait's end and the next) completed nothing.
  void waitForConnections(LoopAcceptor& a);
  void closeAcceptors();
  void onAcceptable(LoopAcceptor& a, const boost::system::error_code& ec);
  // Accepts what the listening socket holds, up to a batch (the rest after this loop's other ready
  // work), or sets up the retry after an error.
  void takeWaiting(LoopAcceptor& a);
  void retryAcceptLater(LoopAcceptor& a, int error);
  void endServing(std::string error);
  std::vector<std::shared_ptr<Connection>> snapshot();

  ServerContext ctx;
  std::mutex acceptMu;  // the acceptors and their retry timers
  std::vector<std::unique_ptr<LoopAcceptor>> acceptors;
  std::string listenAddress;  // "[::]:8080", for error texts

  std::mutex stateMu;
  std::condition_variable stateChanged;
  bool reactorStarted = false;
  std::atomic<int> port{0};
  bool shutdownBegun = false;
  std::optional<std::string> servingError;
};

Server::Impl::~Impl() {
  ctx.shuttingDown.store(true);
  ctx.pastDeadline.store(true);
  closeAcceptors();
  for (const auto& c : snapshot()) c->cutOff();
  ctx.reactor.stop();
  {
    std::lock_guard lock(ctx.registryMu);
    ctx.live.clear();
  }
  // Completion handlers of the closed sockets still hold their connections: let them run out.
  for (int i = 0; i < ctx.reactor.loopCount(); ++i) {
    ctx.reactor.context(i).restart();
    ctx.reactor.context(i).poll();
  }
  acceptors.clear();
}

void Server::Impl::closeAcceptors() {
  std::lock_guard lock(acceptMu);
  boost::system::error_code ignored;
  for (auto& a : acceptors) {
    a->acceptor.close(ignored);
    a->retry.cancel();
  }
}

std::optional<std::string> Server::Impl::startAccepting(asio::ip::tcp::acceptor& listener) {
  std::lock_guard lock(acceptMu);
  for (int i = 0; i < ctx.reactor.loopCount(); ++i) {
    auto a = std::make_unique<LoopAcceptor>(ctx.reactor.context(i));
    boost::system::error_code ec;
    if (i == 0) {
      a->acceptor = std::move(listener);
      a->protocol = a->acceptor.local_endpoint(ec).protocol();
      if (ec) return "listen tcp " + listenAddress + ": " + ec.message();
    } else {
      a->protocol = acceptors[0]->protocol;
      int fd = ::fcntl(acceptors[0]->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return "listen tcp " + listenAddress + ": dup: " + brevant::systemErrorReason(errno);
      a->acceptor.assign(a->protocol, fd, ec);
      if (ec) {
        ::close(fd);
        return "listen tcp " + listenAddress + ": " + ec.message();
      }
    }
    acceptors.push_back(std::move(a));
  }
  // Each loop's epoll set watches its own descriptor of the listening socket; made exclusive, a new
  // connection wakes one waiting loop instead of all of them.
  std::vector<int> listening;
  for (auto& a : acceptors) listening.push_back(a->acceptor.native_handle());
  std::vector<std::optional<platform::ExclusiveWait>> waits = platform::ExclusiveWait::attach(listening);
  for (size_t i = 0; i < acceptors.size(); ++i) acceptors[i]->exclusive = waits[i];
  return std::nullopt;
}

std::vector<std::shared_ptr<Connection>> Server::Impl::snapshot() {
  std::lock_guard lock(ctx.registryMu);
  std::vector<std::shared_ptr<Connection>> all;
  all.reserve(ctx.live.size());
  for (auto& [raw, c] : ctx.live) all.push_back(c);
  return all;
}

void Server::Impl::waitForConnections(LoopAcceptor& a) {
  {
    std::lock_guard lock(acceptMu);
    if (!a.acceptor.is_open() || ctx.shuttingDown.load()) return;
    if (!a.waitArmed) {
      a.waitArmed = true;
      a.acceptor.async_wait(asio::socket_base::wait_read,
                            [this, &a](const boost::system::error_code& ec) { onAcceptable(a, ec); });
    }
  }
  takeWaiting(a);
}

void Server::Impl::endServing(std::string error) {
  std::lock_guard lock(stateMu);
  if (!servingError) servingError = std::move(error);
  stateChanged.notify_all();
}

void Server::Impl::onAcceptable(LoopAcceptor& a, const boost::system::error_code& ec) {
  {
    std::lock_guard lock(acceptMu);
    a.waitArmed = false;
  }
  if (ec == asio::error::operation_aborted || ctx.shuttingDown.load()) return;
  if (ec) {
    retryAcceptLater(a, ec.value());
    return;
  }
  waitForConnections(a);
}

// Accepted here rather than by asio: accept4 makes the socket non-blocking at once, and the connection
// registers it with the loop's epoll set only when it first has to wait. A client that sends its
// request with the connection (most do) is answered, and with "Connection: close" closed, without the
// three system calls that registering, unregistering and making it non-blocking would cost.
void Server::Impl::takeWaiting(LoopAcceptor& a) {
  if (ctx.shuttingDown.load()) return;
  const int listening = a.acceptor.native_handle();
  const int batch = ctx.tls ? kTlsAcceptBatch : kAcceptBatch;
  bool requeued = false;
  for (int taken = 0;; ++taken) {
    if (taken == batch) {
      // More may be waiting, and with exclusive waits no other loop was told of them: take them
      // after this loop's other ready work.
      asio::post(a.acceptor.get_executor(), [this, &a] { takeWaiting(a); });
      return;
    }
    asio::ip::tcp::endpoint peer;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    int fd = ::accept4(listening, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;  // that client only
      retryAcceptLater(a, errno);
      return;
    }
    a.backoff = std::chrono::milliseconds(0);
    if (!requeued && a.exclusive) requeued = a.exclusive->requeue();  // the next one goes to another loop
    peer.resize(std::min<size_t>(length, peer.capacity()));
    // The connection stays on this loop for its life. Each starts as a task of its own, after this
    // batch and the next wait are set up: a first request that blocks holds up no other.
    auto connection = std::make_shared<Connection>(ctx, a.acceptor.get_executor(), fd, a.protocol,
                                                   formatRemoteAddress(peer));
    ctx.addConnection(connection);
    asio::post(a.acceptor.get_executor(), [connection] { connection->start(); });
  }
}

void Server::Impl::retryAcceptLater(LoopAcceptor& a, int error) {
  if (!temporaryAcceptError(error)) {
    endServing("accept tcp " + listenAddress + ": accept4: " + brevant::systemErrorReason(error));
    return;
  }
  // Out of descriptors or memory: wait and try again rather than fail.
  a.backoff = a.backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(a.backoff * 2, std::chrono::milliseconds(1000));
  brevant::logf("http: Accept error: accept tcp {}: accept4: {}; retrying in {}", listenAddress,
                brevant::systemErrorReason(error), durationText(a.backoff));
  std::lock_guard lock(acceptMu);
  a.retry.expires_after(a.backoff);
  a.retry.async_wait([this, &a](const boost::system::error_code& waitEc) {
    if (!waitEc) waitForConnections(a);
  });
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

ServeResult Server::listenAndServe() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.stateMu);
    if (s.shutdownBegun) return {true, {}};
  }
  platform::raiseOpenFileLimit();
  platform::surviveBrokenPipes();
  auto opened = openListener(s.ctx.reactor.context(0), s.ctx.options.address, s.ctx.options.port);
  if (opened.index() == 1) return {false, std::get<1>(opened)};
  asio::ip::tcp::acceptor& listener = std::get<0>(opened);
  if (s.ctx.options.useTls) {
    auto loaded = TlsContext::load(s.ctx.options.certFile, s.ctx.options.keyFile);
    if (loaded.index() == 1) return {false, std::get<1>(loaded)};
    s.ctx.tls = std::get<0>(loaded);
  }
  {
    std::lock_guard lock(s.stateMu);
    if (s.shutdownBegun) return {true, {}};
    if (!s.reactorStarted) {
      s.reactorStarted = true;
      s.ctx.reactor.start();
    }
  }
  {
    std::lock_guard lock(s.acceptMu);
    boost::system::error_code ignored;
    asio::ip::tcp::endpoint local = listener.local_endpoint(ignored);
    s.port.store(local.port());
    s.listenAddress = local.address().is_v6() ? fmt::format("[{}]:{}", local.address().to_string(), local.port())
                                              : fmt::format("{}:{}", local.address().to_string(), local.port());
  }
  if (auto failed = s.startAccepting(listener)) return {false, *failed};
  for (auto& a : s.acceptors) {
    asio::post(a->acceptor.get_executor(), [&s, acceptor = a.get()] { s.waitForConnections(*acceptor); });
  }
  std::unique_lock lock(s.stateMu);
  s.stateChanged.wait(lock, [&s] { return s.shutdownBegun || s.servingError.has_value(); });
  if (s.shutdownBegun) return {true, {}};
  return {false, *s.servingError};
}

int Server::listeningPort() const { return impl_->port.load(); }

std::optional<std::string> Server::shutdown(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.stateMu);
    s.shutdownBegun = true;
    s.stateChanged.notify_all();
  }
  s.ctx.shuttingDown.store(true);
  s.closeAcceptors();
  // Close what is idle now and again as running requests end, until none is left or time is up.
  auto interval = std::chrono::milliseconds(1);
  while (true) {
    // A new connection that has sent nothing for a while counts as idle; a fresh one may be about to
    // send its request and gets a moment.
    auto quietSince = Clock::now() - std::chrono::seconds(5);
    bool allClosed = true;
    for (const auto& c : s.snapshot()) {
      if (!c->closeIfIdle(quietSince)) allClosed = false;
    }
    if (allClosed) return std::nullopt;
    auto now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
    interval = std::min(interval * 2, std::chrono::milliseconds(100));
  }
  s.ctx.pastDeadline.store(true);
  for (const auto& c : s.snapshot()) c->cutOff();
  return "context deadline exceeded";
}

}  // namespace http
