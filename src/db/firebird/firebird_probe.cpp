#include "db/firebird/firebird_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"

namespace brevant {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProbeTimeLimit = std::chrono::seconds(5);

// Name and port of "host:port"; "[v6]:port" loses its brackets. False without a port.
bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return false;  // a v6 literal needs brackets
  return true;
}

// getaddrinfo has no time limit of its own: it runs on a helper thread that is left behind when the
// deadline passes first (it ends by itself when the resolver gives up).
struct Resolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  addrinfo* result = nullptr;
  ~Resolution() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

std::shared_ptr<Resolution> resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  auto resolution = std::make_shared<Resolution>();
  std::thread([resolution, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard<std::mutex> lock(resolution->mutex);
    resolution->result = rc == 0 ? found : nullptr;
    resolution->finished = true;
    resolution->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(resolution->mutex);
  if (!resolution->done.wait_until(lock, deadline, [&] { return resolution->finished; })) return nullptr;
  return resolution->result != nullptr ? resolution : nullptr;
}

bool connectBefore(const addrinfo* address, Clock::time_point deadline) {
  int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

bool portAnswers(const std::string& address) {
  Clock::time_point deadline = Clock::now() + kProbeTimeLimit;
  std::string host, port;
  if (!splitHostPort(address, host, port)) return false;
  std::shared_ptr<Resolution> resolution = resolve(host, port, deadline);
  if (!resolution) return false;
  int remaining = 0;
  for (const addrinfo* a = resolution->result; a != nullptr; a = a->ai_next) ++remaining;
  for (const addrinfo* a = resolution->result; a != nullptr; a = a->ai_next, --remaining) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Each address gets its share of the time left, but at least 2 s (or all that is left), so that
    // one address that drops packets does not use up the others' time.
    Clock::duration share = (deadline - now) / remaining;
    if (share < std::chrono::seconds(2)) share = std::min<Clock::duration>(std::chrono::seconds(2), deadline - now);
    if (connectBefore(a, now + share)) return true;
  }
  return false;
}

}  // namespace

void probeFirebird(const Config& config) {
  logf("\xF0\x9F\x94\xA5 Firebird SQL: verifica {}...", config.FbHost);
  if (portAnswers(config.FbHost)) {
    logf("\xF0\x9F\x94\xA5 Firebird SQL: \xE2\x9C\x85 attivo su {}", config.FbHost);
  } else {
    logLine("\xF0\x9F\x94\xA5 Firebird SQL: \xE2\x9A\xA0\xEF\xB8\x8F server non raggiungibile");
    logLine("\xF0\x9F\x94\xA5 Firebird SQL: le applicazioni che lo richiedono daranno errore");
  }
}

}  // namespace brevant
