#include "platform/open_file_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <optional>
#include <unordered_map>

#include "base/brief_spin.h"
#include "platform/name_watch.h"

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
  std::optional<NameWatch::Marks> marks;  // once its path is watched
  bool watchTried = false;
};

// The same inode, and nothing that decides who may open it or what it is changed since: a chmod, chown,
// link or write moves the status-change time; mode and owner are compared too, for changes made within
// the timestamps' granularity of the open.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid;
}

// The cache's lock is held for well under a microsecond (one system call at most): a thread that finds
// it taken spins that out rather than sleeping in the kernel.
std::unique_lock<std::mutex> lockBriefly(std::mutex& mu) {
  if (!mu.try_lock() && !brevant::spinWhile([&] { return !mu.try_lock(); }, std::chrono::microseconds(5))) {
    mu.lock();
  }
  return std::unique_lock<std::mutex>(mu, std::adopt_lock);
}

class Cache {
 public:
  // The kept descriptor of `name` when it is watched and neither the file nor its path changed since,
  // with the status it had then (which an lstat of the name would show now); null otherwise.
  std::shared_ptr<HeldFile> findWatched(const std::string& name, struct stat& now) {
    std::unique_lock lock = lockBriefly(mu_);
    if (watched_ == 0) return nullptr;
    Clock::time_point t = Clock::now();
    dropUnusedLocked(t);
    applyChangesLocked();
    auto it = kept_.find(name);
    if (it == kept_.end() || !it->second.marks) return nullptr;
    it->second.lastUse = t;
    now = it->second.opened;
    return it->second.file;
  }

  std::shared_ptr<HeldFile> find(const FileName& name, const struct stat& now) {
    std::unique_lock lock = lockBriefly(mu_);
    if (kept_.empty()) return nullptr;
    Clock::time_point t = Clock::now();
    dropUnusedLocked(t);
    auto it = kept_.find(name.text());
    if (it == kept_.end()) return nullptr;
    if (!sameFile(it->second.opened, now)) {
      dropLocked(it);
      return nullptr;
    }
    it->second.lastUse = t;
    // Asked for again: from now on its path is watched rather than walked, when it can be.
    if (!it->second.watchTried) watchLocked(name, it->second);
    return it->second.file;
  }

  void forget(const std::string& name) {
    std::unique_lock lock = lockBriefly(mu_);
    auto it = kept_.find(name);
    if (it != kept_.end()) dropLocked(it);
  }

  std::shared_ptr<HeldFile> keep(const std::string& name, int fd, const struct stat& opened) {
    auto file = std::make_shared<HeldFile>(fd);
    std::unique_lock lock = lockBriefly(mu_);
    if (auto it = kept_.find(name); it != kept_.end()) dropLocked(it);
    if (kept_.size() >= kFilesKept) dropLocked(leastRecentlyUsedLocked());
    kept_.emplace(name, Kept{file, opened, Clock::now(), std::nullopt, false});
    return file;
  }

  void clear() {
    std::unique_lock lock = lockBriefly(mu_);
    while (!kept_.empty()) dropLocked(kept_.begin());
  }

 private:
  using Entry = std::unordered_map<std::string, Kept>::iterator;

  Entry dropLocked(Entry it) {
    if (it->second.marks) {
      names_.unwatch(*it->second.marks);
      --watched_;
    }
    return kept_.erase(it);
  }

  // Watches a kept file and its path, then checks once more that the name leads to its descriptor's
  // file unchanged: any change after that check is reported, so this status stands until one is.
  void watchLocked(const FileName& name, Kept& kept) {
    kept.watchTried = true;
    std::optional<NameWatch::Marks> marks = names_.watch(name);
    if (!marks) return;
    struct stat byName, byDescriptor;
    if (statEntry(name, byName) != 0 || ::fstat(kept.file->fd(), &byDescriptor) != 0 ||
        !sameFile(byName, byDescriptor) || !sameFile(kept.opened, byDescriptor)) {
      names_.unwatch(*marks);
      return;
    }
    kept.opened = byDescriptor;
    kept.marks = std::move(marks);
    ++watched_;
  }

  // Lets go of the watched files whose paths changed.
  void applyChangesLocked() {
    NameWatch::Changes changes = names_.takeChanges();
    if (!changes.any()) return;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->second.marks && NameWatch::affects(*it->second.marks, changes)) it = dropLocked(it);
      else ++it;
    }
  }

  Entry leastRecentlyUsedLocked() {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    return oldest;
  }

  void dropUnusedLocked(Clock::time_point t) {
    if (t - lastSweep_ < kSweepEvery) return;
    lastSweep_ = t;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (t - it->second.lastUse > kUnusedLife) it = dropLocked(it);
      else ++it;
    }
  }

  std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;
  NameWatch names_;
  size_t watched_ = 0;  // kept files whose paths are watched
  Clock::time_point lastSweep_{};
};

Cache& theCache() {
  static Cache* cache = new Cache;  // never destroyed: requests may still run while the process exits
  return *cache;
}

}  // namespace

std::shared_ptr<HeldFile> lookUp(const FileName& name, struct stat& now, int& error) {
  if (std::shared_ptr<HeldFile> file = theCache().findWatched(name.text(), now)) {
    error = 0;
    return file;
  }
  error = statEntry(name, now);
  if (error != 0) {
    theCache().forget(name.text());
    return nullptr;
  }
  return theCache().find(name, now);
}

bool wouldKeep(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_size <= kLargestKept; }

std::shared_ptr<HeldFile> keepIfSame(const FileName& name, int fd, const struct stat& opened,
                                     const struct stat& now) {
  const bool same = S_ISREG(now.st_mode) && opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
  if (!same || !wouldKeep(opened)) return nullptr;
  return theCache().keep(name.text(), fd, opened);
}

void clear() { theCache().clear(); }

}  // namespace open_file_cache

}  // namespace platform
