// Exclusive readiness waits on a descriptor that several event loops watch (a listening socket each
// loop accepts on). Without them, every loop's epoll set reports each new connection, so every loop's
// thread wakes and all of them race for the same accept: on a machine of many cores the listening
// socket's lock then takes most of the server's time. With them the kernel wakes one waiting loop.
//
// The kernel offers a new connection to the exclusive waiters in the order they registered, skipping
// those busy elsewhere, so the first loops would take nearly every connection; a loop that took some
// goes to the back of the line again (requeue), which shares them out in turn.
//
// Linux: the registrations are read from /proc/self/fdinfo, since the event library that made them
// does not hand them out. Threads: any; threads may wait on the set meanwhile (what becomes ready
// while the wait is registered anew is reported by the new registration).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

class ExclusiveWait {
 public:
  // Makes the registration of `fd` in the one epoll set of this process that watches it exclusive,
  // keeping its events and data; nullopt when no set or several watch it, or the system refuses.
  static std::optional<ExclusiveWait> attach(int fd);
  // The same for several descriptors at once (reading the process's epoll sets once); one entry each.
  static std::vector<std::optional<ExclusiveWait>> attach(const std::vector<int>& fds);

  // Registers the wait anew, at the end of the descriptor's line of waiters. False when the system
  // refuses (the descriptor or the set was closed meanwhile).
  bool requeue() const;

 private:
  ExclusiveWait(int set, int fd, uint32_t events, uint64_t data) : set_(set), fd_(fd), events_(events), data_(data) {}
  int set_;
  int fd_;
  uint32_t events_;
  uint64_t data_;
};

}  // namespace platform
