#include "platform/exclusive_wait.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The events an exclusive wait may ask for; others (EPOLLPRI, EPOLLRDHUP) make the kernel refuse it.
constexpr uint32_t kExclusiveEvents = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLET;

bool isEpollSet(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[64];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strcmp(target, "anon_inode:[eventpoll]") == 0;
}

struct Registration {
  uint32_t events = 0;
  uint64_t data = 0;
};

// The registration of `watched` in the epoll set `set`, as /proc/self/fdinfo lists it
// ("tfd:        7 events: 8000201b data: 55d5c9a0e0b0  pos:0 ino:... sdev:...").
std::optional<Registration> findRegistration(int set, int watched) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", set);
  FILE* info = std::fopen(path, "re");
  if (info == nullptr) return std::nullopt;
  std::optional<Registration> found;
  char line[256];
  while (!found && std::fgets(line, sizeof line, info) != nullptr) {
    int tfd = -1;
    unsigned events = 0;
    unsigned long long data = 0;
    if (std::sscanf(line, "tfd: %d events: %x data: %llx", &tfd, &events, &data) == 3 && tfd == watched)
      found = Registration{events, data};
  }
  std::fclose(info);
  return found;
}

bool add(int set, int fd, uint32_t events, uint64_t data) {
  epoll_event registration{};
  registration.events = events;
  registration.data.u64 = data;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &registration) == 0;
}

}  // namespace

std::optional<ExclusiveWait> ExclusiveWait::attach(int fd) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return std::nullopt;
  int set = -1;
  Registration registration;
  int sets = 0;
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    long candidate = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || candidate == ::dirfd(fds)) continue;
    if (!isEpollSet(static_cast<int>(candidate))) continue;
    if (auto found = findRegistration(static_cast<int>(candidate), fd)) {
      set = static_cast<int>(candidate);
      registration = *found;
      ++sets;
    }
  }
  ::closedir(fds);
  if (sets != 1) return std::nullopt;
  ExclusiveWait wait(set, fd, (registration.events & kExclusiveEvents) | EPOLLEXCLUSIVE, registration.data);
  if (!wait.requeue()) {
    // The old registration may be gone: put it back as it was, so the loop still hears of connections.
    add(set, fd, registration.events, registration.data);
    return std::nullopt;
  }
  return wait;
}

bool ExclusiveWait::requeue() const {
  // Exclusive registrations cannot be modified in place; removed and added, this one joins the end.
  if (::epoll_ctl(set_, EPOLL_CTL_DEL, fd_, nullptr) != 0) return false;
  return add(set_, fd_, events_, data_);
}

}  // namespace platform
