#include "platform/open_file_cache.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {

HeldFile::~HeldFile() { ::close(fd_); }

namespace open_file_cache {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFilesKept = 64;
constexpr off_t kLargestKept = 1 << 20;
constexpr auto kUnusedLife = std::chrono::seconds(5);
constexpr auto kSweepEvery = std::chrono::seconds(1);

struct Kept {
  std::shared_ptr<HeldFile> file;
  struct stat opened;
  Clock::time_point lastUse;
};

// The same inode, and nothing that decides who may open it or what it is changed since: a chmod, chown,
// link or write moves the status-change time; mode and owner are compared too, for changes made within
// the timestamps' granularity of the open.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid;
}

class Cache {
 public:
  std::shared_ptr<HeldFile> find(const std::string& name, const struct stat& now) {
    std::lock_guard lock(mu_);
    if (kept_.empty()) return nullptr;
    Clock::time_point t = Clock::now();
    dropUnusedLocked(t);
    auto it = kept_.find(name);
    if (it == kept_.end()) return nullptr;
    if (!sameFile(it->second.opened, now)) {
      kept_.erase(it);
      return nullptr;
    }
    it->second.lastUse = t;
    return it->second.file;
  }

  void forget(const std::string& name) {
    std::lock_guard lock(mu_);
    if (!kept_.empty()) kept_.erase(name);
  }

  std::shared_ptr<HeldFile> keep(const std::string& name, int fd, const struct stat& opened) {
    auto file = std::make_shared<HeldFile>(fd);
    std::lock_guard lock(mu_);
    kept_.erase(name);
    if (kept_.size() >= kFilesKept) kept_.erase(leastRecentlyUsedLocked());
    kept_.emplace(name, Kept{file, opened, Clock::now()});
    return file;
  }

  void clear() {
    std::lock_guard lock(mu_);
    kept_.clear();
  }

 private:
  std::unordered_map<std::string, Kept>::iterator leastRecentlyUsedLocked() {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    return oldest;
  }

  void dropUnusedLocked(Clock::time_point t) {
    if (t - lastSweep_ < kSweepEvery) return;
    lastSweep_ = t;
    std::erase_if(kept_, [t](const auto& entry) { return t - entry.second.lastUse > kUnusedLife; });
  }

  std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;
  Clock::time_point lastSweep_{};
};

Cache& theCache() {
  static Cache* cache = new Cache;  // never destroyed: requests may still run while the process exits
  return *cache;
}

}  // namespace

std::shared_ptr<HeldFile> lookUp(const FileName& name, struct stat& now, int& error) {
  error = statEntry(name, now);
  if (error != 0) {
    theCache().forget(name.text());
    return nullptr;
  }
  return theCache().find(name.text(), now);
}

std::shared_ptr<HeldFile> keepIfSame(const FileName& name, int fd, const struct stat& opened,
                                     const struct stat& now) {
  const bool same = S_ISREG(opened.st_mode) && S_ISREG(now.st_mode) && opened.st_dev == now.st_dev &&
                    opened.st_ino == now.st_ino;
  if (!same || opened.st_size > kLargestKept) return nullptr;
  return theCache().keep(name.text(), fd, opened);
}

void clear() { theCache().clear(); }

}  // namespace open_file_cache

}  // namespace platform
