// Descriptors of regular files kept open between requests, so that a file asked for again (a static
// file, a script's source) costs no open, fstat and close. Nothing of the file's content is kept: every
// request reads the bytes through the descriptor again. A descriptor is used only while its name leads
// to the very file it was opened on, unchanged since (same device and inode, status-change time, mode
// and owner, which every chmod, chown, link or write moves); otherwise the name is opened anew, as
// without the cache. So a request sees what an open of the name would see now.
//
// How that is checked: the first time a kept file is asked for again, by an lstat of its name. From
// then on, where the system can watch the file and every folder of its path (name_watch.h), by looking
// for changes the kernel queued since the last look; the status kept is then the one an lstat would
// show. Where it cannot, by an lstat each time.
//
// Kept are few files (64) of at most 1 MiB, each let go when unused for 5 seconds (looked at whenever
// a file is looked for), so a deleted file's space is not held for long. One cache for the process,
// under a mutex; a descriptor lent to a request stays open until the request lets it go, and reads of
// it give their offsets (pread, sendfile), so requests on several threads may share it.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "platform/file_name.h"

namespace platform {

// A descriptor shared between the cache and the requests using it; closed by the last one.
class HeldFile {
 public:
  explicit HeldFile(int fd) : fd_(fd) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace open_file_cache {

// Puts what an lstat of `name` shows now into `now`. Returns the kept descriptor of `name` when that is
// the same regular file it was opened on; null otherwise (a kept descriptor that no longer matches is
// let go). When the lstat fails, `error` is its errno, which an open of the name would fail with too
// (the same walk of the same path); 0 otherwise.
std::shared_ptr<HeldFile> lookUp(const FileName& name, struct stat& now, int& error);

// Keeps `fd`, just opened on `name` and found by fstat to be `opened`, for the next requests when it is
// the regular file `now` (the lstat lookUp took of that name) showed, no link followed and nothing swapped
// in between, and small enough: the held descriptor, which then owns `fd`. Null when not kept (`fd`
// stays the caller's).
std::shared_ptr<HeldFile> keepIfSame(const FileName& name, int fd, const struct stat& opened,
                                     const struct stat& now);

// True when a file of this status would be kept once opened (a regular file of at most 1 MiB).
bool wouldKeep(const struct stat& info);
// Lets go of every kept descriptor.
void clear();

}  // namespace open_file_cache

}  // namespace platform
