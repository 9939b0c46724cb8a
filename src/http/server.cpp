#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <signal.h>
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
#include "platform/process_settings.h"

namespace http {

namespace asio = boost::asio;

namespace {

// Event loops: one per core, at least two.
int eventLoops() { return static_cast<int>(std::max(2u, std::thread::hardware_concurrency())); }

bool temporaryAcceptError(const boost::system::error_code& ec) {
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED || v == EINTR ||
         v == EAGAIN || v == EPROTO || v == EPERM;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

void configureAccepted(asio::ip::tcp::socket& socket) {
  // TCP_NODELAY and the keep-alive probes come from the listening socket (see listener.cpp).
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
}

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
    asio::ip::tcp::endpoint peer;  // written by the one outstanding accept, read by its completion
    std::chrono::milliseconds backoff{0};
  };

  std::optional<std::string> startAccepting(asio::ip::tcp::acceptor& listener);
  void acceptNext(LoopAcceptor& a);
  void closeAcceptors();
  void onAccept(LoopAcceptor& a, const boost::system::error_code& ec, asio::ip::tcp::socket socket);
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
    } else {
      int fd = ::fcntl(acceptors[0]->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return "listen tcp " + listenAddress + ": dup: " + brevant::systemErrorReason(errno);
      a->acceptor.assign(acceptors[0]->acceptor.local_endpoint().protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        return "listen tcp " + listenAddress + ": " + ec.message();
      }
    }
    acceptors.push_back(std::move(a));
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<Connection>> Server::Impl::snapshot() {
  std::lock_guard lock(ctx.registryMu);
  std::vector<std::shared_ptr<Connection>> all;
  all.reserve(ctx.live.size());
  for (auto& [raw, c] : ctx.live) all.push_back(c);
  return all;
}

void Server::Impl::acceptNext(LoopAcceptor& a) {
  std::lock_guard lock(acceptMu);
  if (!a.acceptor.is_open() || ctx.shuttingDown.load()) return;
  // The new connection stays on this loop for its life. The peer's address comes with the accept,
  // so no getpeername is needed.
  a.acceptor.async_accept(a.peer, [this, &a](const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
    onAccept(a, ec, std::move(socket));
  });
}

void Server::Impl::endServing(std::string error) {
  std::lock_guard lock(stateMu);
  if (!servingError) servingError = std::move(error);
  stateChanged.notify_all();
}

void Server::Impl::onAccept(LoopAcceptor& a, const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted || ctx.shuttingDown.load()) return;
  if (ec) {
    if (!temporaryAcceptError(ec)) {
      endServing("accept tcp " + listenAddress + ": accept4: " + brevant::systemErrorReason(ec.value()));
      return;
    }
    // Out of descriptors or memory: wait and try again rather than fail.
    a.backoff = a.backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(a.backoff * 2, std::chrono::milliseconds(1000));
    brevant::logf("http: Accept error: accept tcp {}: accept4: {}; retrying in {}", listenAddress,
                  brevant::systemErrorReason(ec.value()), durationText(a.backoff));
    std::lock_guard lock(acceptMu);
    a.retry.expires_after(a.backoff);
    a.retry.async_wait([this, &a](const boost::system::error_code& waitEc) {
      if (!waitEc) acceptNext(a);
    });
    return;
  }
  a.backoff = std::chrono::milliseconds(0);
  const asio::ip::tcp::endpoint peer = a.peer;  // before the next accept overwrites it
  acceptNext(a);

  configureAccepted(socket);
  auto connection = std::make_shared<Connection>(ctx, std::move(socket), formatRemoteAddress(peer));
  ctx.addConnection(connection);
  connection->start();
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
  for (auto& a : s.acceptors) s.acceptNext(*a);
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
