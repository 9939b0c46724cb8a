// The one door from path texts to the file system. Request paths and the names scripts pass are byte
// strings that may hold a NUL (a decoded "%00"); the system calls take C strings, which would end at that
// NUL and name another, shorter file ("data.db%00.lsp" would open "data.db"). A FileName is made only by
// FileName::of, which refuses every text the file system itself would refuse, and every call in this
// server that hands a request- or script-given name to the file system takes a FileName. So a name is
// either whole or never reaches the disk.
//
// Values; safe to copy between threads.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace platform {

class FileName {
 public:
  // `text` as a name for the file system. A text holding a NUL byte is refused with EINVAL, an empty
  // one with ENOENT: the errors the system gives for such names.
  static FileName of(std::string text);

  bool ok() const { return error_ == 0; }
  // The errno of the refusal; 0 when ok().
  int error() const { return error_; }
  // The name for a system call. Only meaningful when ok(); a refused name gives "".
  const char* c_str() const { return ok() ? text_.c_str() : ""; }
  // The text as given, refused or not: for messages and lexical work.
  const std::string& text() const { return text_; }

 private:
  FileName() = default;
  std::string text_;
  int error_ = 0;
};

// stat(2) of `name`, links followed: 0, or the errno (the refusal's for a refused name).
int statFile(const FileName& name, struct stat& info);

// lstat(2) of `name`: the entry itself, a final link not followed. 0, or the errno.
int statEntry(const FileName& name, struct stat& info);

// True when this process (its effective ids) may open `name` for reading.
bool mayRead(const FileName& name);

// True when `name` names an existing entry (links followed).
bool fileExists(const FileName& name);

// open(2) of `name` with `flags` (and `mode` when creating): the descriptor, or -1 with errno set (also
// for a refused name).
int openFile(const FileName& name, int flags, mode_t mode = 0);

// openat(2) of `name` below the open directory `dirFd` (AT_FDCWD for the current one), as openFile.
int openFileAt(int dirFd, const FileName& name, int flags, mode_t mode = 0);

// mkdir(2): 0, or the errno.
int makeFolder(const FileName& name, mode_t mode);

}  // namespace platform
