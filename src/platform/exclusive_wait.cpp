#include "platform/exclusive_wait.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Where a watched descriptor is registered: its set, events and data, and how many sets hold it.
struct Registration {
  int set = -1;
  uint32_t events = 0;
  uint64_t data = 0;
  int sets = 0;
};

// Adds the registrations that the epoll set `set` holds of the descriptors `watched`, as
// /proc/self/fdinfo lists them ("tfd:        7 events: 8000201b data: 55d5c9a0e0b0  pos:0 ino:...").
void readRegistrations(int set, const std::vector<int>& watched, std::vector<Registration>& found) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", set);
  FILE* info = std::fopen(path, "re");
  if (info == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    int tfd = -1;
    unsigned events = 0;
    unsigned long long data = 0;
    if (std::sscanf(line, "tfd: %d events: %x data: %llx", &tfd, &events, &data) != 3) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i] != tfd) continue;
      found[i].set = set;
      found[i].events = events;
      found[i].data = data;
      ++found[i].sets;
    }
  }
  std::fclose(info);
}

// The registrations of `watched` in every epoll set of this process: one pass over its descriptors.
std::vector<Registration> findRegistrations(const std::vector<int>& watched) {
  std::vector<Registration> found(watched.size());
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    long candidate = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || candidate == ::dirfd(fds)) continue;
    if (isEpollSet(static_cast<int>(candidate))) readRegistrations(static_cast<int>(candidate), watched, found);
  }
  ::closedir(fds);
  return found;
}

bool add(int set, int fd, uint32_t events, uint64_t data) {
  epoll_event registration{};
  registration.events = events;
  registration.data.u64 = data;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &registration) == 0;
}

}  // namespace

std::vector<std::optional<ExclusiveWait>> ExclusiveWait::attach(const std::vector<int>& fds) {
  std::vector<std::optional<ExclusiveWait>> waits(fds.size());
  std::vector<Registration> found = findRegistrations(fds);
  for (size_t i = 0; i < fds.size(); ++i) {
    const Registration& r = found[i];
    if (r.sets != 1) continue;
    ExclusiveWait wait(r.set, fds[i], (r.events & kExclusiveEvents) | EPOLLEXCLUSIVE, r.data);
    if (wait.requeue()) {
      waits[i] = wait;
    } else {
      // The old registration may be gone: put it back as it was, so the loop still hears of connections.
      add(r.set, fds[i], r.events, r.data);
    }
  }
  return waits;
}

std::optional<ExclusiveWait> ExclusiveWait::attach(int fd) { return attach(std::vector<int>{fd}).front(); }

bool ExclusiveWait::requeue() const {
  // Exclusive registrations cannot be modified in place; removed and added, this one joins the end.
  if (::epoll_ctl(set_, EPOLL_CTL_DEL, fd_, nullptr) != 0) return false;
  return add(set_, fd_, events_, data_);
}

}  // namespace platform
