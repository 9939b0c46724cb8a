// The HTTP/1.1 server (plain or TLS): accepts connections, reads requests with real deadlines, runs the
// handler for each request and writes its response. Requests of different connections run at the same
// time; the requests of one connection run one after another, answered in order.
//
// Threads: listenAndServe() blocks the calling thread until serving ends. shutdown() is called from
// another thread (the signal watcher) and may run while handlers are still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "http/answered_request.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace http {

// What the server runs for each request. `serve` answers it. `bodyBudget`, when set, is asked once the
// head of a request is read: the most body bytes `serve` may read of it (the limit of a size-limited
// body and the one byte past it that shows the overflow). The connection reads that much of the body
// before it calls `serve`, waiting on its event loop rather than on a thread while the client sends;
// reads past it wait on the handler's thread. Without a budget, only a body the server would drain
// anyway (see Connection) is read ahead.
struct Handler {
  Handler() = default;
  template <typename Serve>
    requires std::is_invocable_v<Serve&, ResponseWriter&, Request&>
  Handler(Serve serveRequest) : serve(std::move(serveRequest)) {}
  Handler(std::function<void(ResponseWriter&, Request&)> serveRequest,
          std::function<int64_t(const Request&)> budget)
      : serve(std::move(serveRequest)), bodyBudget(std::move(budget)) {}

  std::function<void(ResponseWriter&, Request&)> serve;
  std::function<int64_t(const Request&)> bodyBudget;
};

struct ServerOptions {
  std::string port;
  // The address to listen on: an IPv4 or IPv6 address ("127.0.0.1", "::1"; "::" takes IPv4 too), or
  // "" for every interface, IPv6 and IPv4.
  std::string address;
  // Read time-out: reading one request, head and body, from the start of reading it.
  // Write time-out: writing the response, from the end of reading the request head.
  // Zero or less means no time-out.
  std::chrono::nanoseconds readTimeout{0};
  std::chrono::nanoseconds writeTimeout{0};
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(120);
  size_t maxHeaderBytes = 1 << 20;  // plus 4096 bytes of slack; a larger head is answered 431
  bool useTls = false;
  std::string certFile;  // PEM, read when listening starts (TLS only)
  std::string keyFile;
  // Called once for every answered request, when its exchange is over (see AnsweredRequest), on the
  // thread that ran the connection: it must be quick and must not block. None when empty.
  std::function<void(const AnsweredRequest&)> requestLog;
};

// How serving ended.
struct ServeResult {
  bool closed = false;  // a graceful shutdown began: the normal end
  std::string error;    // otherwise what went wrong (listener could not open, TLS files unusable, ...)
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener and serves until shutdown() begins (result closed) or a failure. Raises the
  // soft limit of open files to the hard limit and, unless the program handles SIGPIPE itself, has
  // the process ignore it (a client that goes away fails a write, it must not end the process).
  ServeResult listenAndServe();

  // Graceful shutdown: stops accepting, closes idle connections, waits for running requests until
  // `deadline`. Returns std::nullopt when all finished, else "context deadline exceeded".
  // After it returns, connections still running are cut off.
  std::optional<std::string> shutdown(std::chrono::steady_clock::time_point deadline);

  // The TCP port listened on once listenAndServe() has opened the listener (useful with port "0"),
  // else 0. Any thread.
  int listeningPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
