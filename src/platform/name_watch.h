// Tells, without walking a path again, whether a file or the path to it may have changed since it was
// watched: the file written, truncated, chmod-ed or linked; a folder on the way renamed, removed or
// made unreadable; the file's name removed or renamed over; a file system mounted or unmounted
// anywhere. The open-file cache uses it to trust a kept descriptor with one cheap call per request
// instead of an lstat of the whole path.
//
// Linux: one inotify instance with a watch on the file and on every folder of its path from the root
// down, and the process's mount table, both behind one epoll descriptor. The kernel queues a change
// within the call that makes it, so a look that finds nothing queued knows that nothing watched changed
// before the look. Not reported are changes made through a shared memory mapping of the file: its
// bytes are read anew by every request all the same, but its times as such a writer leaves them are
// only seen once something else about the file changes or it is let go.
//
// Watched are only paths the kernel reports every change of: absolute, plain (no "", "." or ".."
// component), no link on the way, every folder readable and on a local file system (a network file
// system changes without telling this host).
//
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_name.h"

namespace platform {

class NameWatch {
 public:
  // What one watched file depends on: for each folder on the way, its watch and the name looked up in
  // it; last, the file's own watch with no name.
  struct Marks {
    std::vector<std::pair<int, std::string>> steps;
  };

  // What changed since the last look: `all` when anything may have (a mount, lost events); otherwise
  // the watch and the name (empty: the folder itself) of every change.
  struct Changes {
    bool all = false;
    std::vector<std::pair<int, std::string>> names;
    bool any() const { return all || !names.empty(); }
  };

  NameWatch() = default;
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  // Watches the file `path` names and the folders on the way; nullopt when that cannot be watched (see
  // above) or the system has no watch left. A change made while the watches are being placed may or may
  // not be reported, and the name itself may be a link (watched as such): the caller checks what the
  // name shows once more after this returns.
  std::optional<Marks> watch(const FileName& path);
  // Gives back the watches `marks` took.
  void unwatch(const Marks& marks);
  // The changes queued since the last call: one system call when there are none.
  Changes takeChanges();
  // True when `changes` may have changed the file of `marks` or where its path leads.
  static bool affects(const Marks& marks, const Changes& changes);

 private:
  bool open();
  int watchOne(const std::string& name, uint32_t events);
  void drainEvents(Changes& changes);

  bool tried_ = false;
  int inotify_ = -1;
  int mounts_ = -1;
  int epoll_ = -1;
  std::unordered_map<int, int> users_;  // watch -> watched paths using it
};

}  // namespace platform
