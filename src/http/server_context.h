// What every connection of one server shares: the options, the handler, the reactor that runs the
// connections, the TLS context, the shutdown state and the registry of live connections (which the
// graceful shutdown walks). Created by Server; connections hold a reference and may use it from any
// of the reactor's threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "http/reactor.h"
#include "http/server.h"
#include "http/tls.h"

namespace http {

class Connection;

struct ServerContext {
  ServerContext(ServerOptions o, Handler h, int loops)
      : options(std::move(o)), handler(std::move(h)), reactor(loops) {}

  const ServerOptions options;
  const Handler handler;
  Reactor reactor;
  std::shared_ptr<TlsContext> tls;  // set before accepting when serving TLS
  size_t headLimit = 0;             // the request head size limit, slack included

  std::atomic<bool> shuttingDown{false};  // keep-alives end; idle connections close
  std::atomic<bool> pastDeadline{false};  // the shutdown deadline passed: running requests are cut off

  void addConnection(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(registryMu);
    live.emplace(c.get(), c);
  }
  void removeConnection(Connection* c) {
    std::shared_ptr<Connection> last;  // released outside the lock
    std::lock_guard lock(registryMu);
    auto it = live.find(c);
    if (it == live.end()) return;
    last = std::move(it->second);
    live.erase(it);
  }

  std::mutex registryMu;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> live;
};

}  // namespace http
