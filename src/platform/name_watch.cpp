#include "platform/name_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>


namespace platform {

namespace {

// What may change where a name in a folder leads: the entry removed or renamed away, another renamed
// over it, and (no name) the folder's own permissions, removal or move. Creations are left out: a name
// on a watched path exists, so a new entry cannot take it without one of these first.
constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// What changes the file itself: its bytes or size (writes, truncation, allocation) and its status
// (chmod, chown, times, links).
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DONT_FOLLOW;

// File systems whose every change goes through this host's kernel, and so is reported.
bool reportsEveryChange(const std::string& folder) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The components of an absolute path with none of "", "." or ".."; empty when it has any.
std::vector<std::string> plainComponents(const std::string& path) {
  std::vector<std::string> parts;
  if (path.size() < 2 || path[0] != '/') return {};
  size_t from = 1;
  while (from <= path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = path.substr(from, to - from);
    if (part.empty() || part == "." || part == "..") return {};
    parts.push_back(std::move(part));
    from = to + 1;
  }
  return parts;
}

}  // namespace

NameWatch::~NameWatch() {
  if (epoll_ >= 0) ::close(epoll_);
  if (mounts_ >= 0) ::close(mounts_);
  if (inotify_ >= 0) ::close(inotify_);
}

bool NameWatch::open() {
  if (tried_) return epoll_ >= 0;
  tried_ = true;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The mount table's descriptor signals a priority event after every mount and unmount.
  mounts_ = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event onInotify{};
  onInotify.events = EPOLLIN;
  onInotify.data.fd = inotify_;
  epoll_event onMounts{};
  onMounts.events = EPOLLPRI;
  onMounts.data.fd = mounts_;
  if (inotify_ < 0 || mounts_ < 0 || epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, inotify_, &onInotify) != 0 ||
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, mounts_, &onMounts) != 0) {
    if (epoll >= 0) ::close(epoll);
    return false;
  }
  epoll_ = epoll;
  return true;
}

// A watch on `name`, links not followed, counted as one more use. A folder or file new to this
// instance is first checked to be on a file system that reports every change.
int NameWatch::watchOne(const std::string& name, uint32_t events) {
  int watch = ::inotify_add_watch(inotify_, name.c_str(), events);
  if (watch < 0) return -1;
  auto [it, added] = users_.try_emplace(watch, 0);
  if (added && !reportsEveryChange(name)) {
    users_.erase(it);
    ::inotify_rm_watch(inotify_, watch);
    return -1;
  }
  ++it->second;
  return watch;
}

std::optional<NameWatch::Marks> NameWatch::watch(const FileName& path) {
  // The folders named below are prefixes of a name the gate let through.
  std::vector<std::string> parts = path.ok() ? plainComponents(path.text()) : std::vector<std::string>();
  if (parts.empty() || !open()) return std::nullopt;
  Marks marks;
  // No slash at a folder's end: it would make the walk follow a link there.
  std::string folder = "/";
  for (std::string& part : parts) {
    int watch = watchOne(folder, kFolderEvents);
    if (watch < 0) {
      unwatch(marks);
      return std::nullopt;
    }
    if (folder.size() > 1) folder += '/';
    folder += part;
    marks.steps.emplace_back(watch, std::move(part));
  }
  int file = watchOne(path.text(), kFileEvents);
  if (file < 0) {
    unwatch(marks);
    return std::nullopt;
  }
  marks.steps.emplace_back(file, std::string());
  return marks;
}

void NameWatch::unwatch(const Marks& marks) {
  for (const auto& [watch, name] : marks.steps) {
    auto it = users_.find(watch);
    if (it == users_.end()) continue;  // already ended by the kernel
    if (--it->second == 0) {
      users_.erase(it);
      ::inotify_rm_watch(inotify_, watch);
    }
  }
}

NameWatch::Changes NameWatch::takeChanges() {
  Changes changes;
  if (epoll_ < 0) return changes;
  epoll_event ready[2];
  int n;
  do n = ::epoll_wait(epoll_, ready, 2, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    changes.all = true;
    return changes;
  }
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.fd == mounts_) changes.all = true;
    else drainEvents(changes);
  }
  return changes;
}

void NameWatch::drainEvents(Changes& changes) {
  alignas(inotify_event) char buffer[8192];
  while (true) {
    ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && errno != EAGAIN) changes.all = true;
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        changes.all = true;
        continue;
      }
      // The kernel ended the watch (its folder is gone): later unwatch calls skip it.
      if (event->mask & IN_IGNORED) users_.erase(event->wd);
      changes.names.emplace_back(event->wd, event->len > 0 ? std::string(event->name) : std::string());
    }
  }
}

bool NameWatch::affects(const Marks& marks, const Changes& changes) {
  if (changes.all) return true;
  for (const auto& [watch, name] : changes.names) {
    for (const auto& step : marks.steps) {
      if (step.first == watch && (name.empty() || step.second.empty() || name == step.second)) return true;
    }
  }
  return false;
}

}  // namespace platform
