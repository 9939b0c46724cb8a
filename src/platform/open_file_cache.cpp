#include "platform/open_file_cache.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {

HeldFile::~HeldFile() { ::close(fd_); }

namespace open_file_cache {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFilesKept = 32;
constexpr auto kUnusedLife = std::chrono::seconds(5);

struct Kept {
  std::string name;
  std::shared_ptr<HeldFile> file;
  struct stat opened;
  Clock::time_point lastUse;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mode == b.st_mode;
}

class Cache {
 public:
  std::shared_ptr<HeldFile> find(const std::string& name, const struct stat& now) {
    if (kept_.empty()) return nullptr;
    Clock::time_point t = Clock::now();
    dropUnused(t);
    for (size_t i = 0; i < kept_.size(); ++i) {
      Kept& k = kept_[i];
      if (k.name != name) continue;
      if (!S_ISREG(now.st_mode) || !sameFile(k.opened, now)) {
        drop(i);
        return nullptr;
      }
      k.lastUse = t;
      return k.file;
    }
    return nullptr;
  }

  void forget(const std::string& name) {
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].name == name) {
        drop(i);
        return;
      }
    }
  }

  std::shared_ptr<HeldFile> keep(const std::string& name, int fd, const struct stat& opened) {
    auto file = std::make_shared<HeldFile>(fd);
    forget(name);
    if (kept_.size() >= kFilesKept) drop(leastRecentlyUsed());
    kept_.push_back(Kept{name, file, opened, Clock::now()});
    return file;
  }

  void clear() { kept_.clear(); }

 private:
  void drop(size_t i) {
    if (i + 1 != kept_.size()) kept_[i] = std::move(kept_.back());
    kept_.pop_back();
  }

  size_t leastRecentlyUsed() const {
    size_t oldest = 0;
    for (size_t i = 1; i < kept_.size(); ++i)
      if (kept_[i].lastUse < kept_[oldest].lastUse) oldest = i;
    return oldest;
  }

  void dropUnused(Clock::time_point t) {
    if (t - lastSweep_ < std::chrono::seconds(1)) return;
    lastSweep_ = t;
    for (size_t i = kept_.size(); i-- > 0;)
      if (t - kept_[i].lastUse > kUnusedLife) drop(i);
  }

  std::vector<Kept> kept_;
  Clock::time_point lastSweep_{};
};

Cache& cacheOfThisThread() {
  thread_local Cache cache;
  return cache;
}

}  // namespace

std::shared_ptr<HeldFile> lookUp(const FileName& name, struct stat& now, int& error) {
  error = statEntry(name, now);
  if (error != 0) {
    cacheOfThisThread().forget(name.text());
    return nullptr;
  }
  return cacheOfThisThread().find(name.text(), now);
}

bool mayKeep(const struct stat& opened, const struct stat& now) {
  return S_ISREG(opened.st_mode) && S_ISREG(now.st_mode) && opened.st_dev == now.st_dev &&
         opened.st_ino == now.st_ino;
}

std::shared_ptr<HeldFile> keep(const FileName& name, int fd, const struct stat& opened) {
  return cacheOfThisThread().keep(name.text(), fd, opened);
}

void clear() { cacheOfThisThread().clear(); }

}  // namespace open_file_cache

}  // namespace platform
