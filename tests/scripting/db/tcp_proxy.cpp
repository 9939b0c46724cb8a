/*
 * Connections to a local port are passed on byte for byte to a target port on the same machine,
 * until the test cuts them. One acceptor thread opens the server side of each new connection and
 * starts a relay thread for the pair. A relay thread alone closes its two descriptors; the other
 * methods just shut the sockets down, which wakes it. The mutex guards the lists of pairs and
 * threads and the moment of closing.
 */
#include "scripting/db/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace firebird_testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void cutPair(int client, int server) {
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port, so parallel tests do not collide; getsockname then
  // tells which one it was.
  sockaddr_in a = loopback(0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
  // The order matters: the flag is set before the shutdown that wakes accept, so the acceptor sees
  // it and returns. Once it is joined no pair or thread can be added, and threads_ can be walked
  // without the lock.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  cutAll();
  for (auto& t : threads_) t.join();
}

void TcpProxy::cutAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : pairs_) {
    if (p->client < 0) continue;  // already closed by its relay thread
    p->cut = true;
    cutPair(p->client, p->server);
  }
}

void TcpProxy::cutAfterServerBytes(int64_t bytes) { budget_ = bytes; }

void TcpProxy::acceptLoop() {
  while (!stopping_) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    if (refusing_) {
      ::close(client);
      continue;
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    auto pair = std::make_shared<Pair>();
    pair->client = client;
    pair->server = server;
    std::lock_guard<std::mutex> lock(mutex_);
    pairs_.push_back(pair);
    threads_.emplace_back([this, pair] { relay(pair); });
  }
}

void TcpProxy::relay(std::shared_ptr<Pair> pair) {
  char buffer[65536];
  pollfd fds[2] = {{pair->client, POLLIN, 0}, {pair->server, POLLIN, 0}};
  while (!pair->cut) {
    // The timeout of 200 ms lets the loop look at the cut flag even when both sides are silent.
    if (::poll(fds, 2, 200) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      if (i == 1) {
        int64_t left = budget_.load();
        if (left >= 0) {
          // The chunk that exceeds the budget is dropped whole. With 10 left, reading 10 leaves 0
          // and passes; the next byte cuts. The negative rest then means no limit for other
          // connections.
          budget_ = left - n;
          if (left - n < 0) {
            closed = true;
            break;
          }
        }
      }
      const char* p = buffer;
      while (n > 0) {
        ssize_t w = ::send(fds[1 - i].fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w <= 0) {
          closed = true;
          break;
        }
        p += w;
        n -= w;
      }
    }
    if (closed) break;
  }
  // Closing and setting -1 under the lock keeps cutAll from shutting down a descriptor number that
  // has since been reused.
  std::lock_guard<std::mutex> lock(mutex_);
  pair->cut = true;
  ::close(pair->client);
  ::close(pair->server);
  pair->client = pair->server = -1;
}

}  // namespace firebird_testing
