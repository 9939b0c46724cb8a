// A folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();  // under $TMPDIR or /tmp, named brevant-test-XXXXXX
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path of `relative` inside the folder.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes `content` to `relative`, creating parent folders; returns the absolute path.
  std::string write(const std::string& relative, const std::string& content, int mode = 0644) const;
  // Makes `relative` a file of `size` zero bytes that take no room on disk (a hole); returns the
  // absolute path.
  std::string sparse(const std::string& relative, int64_t size) const;
  // Creates the folder `relative` with its parents; returns the absolute path.
  std::string mkdir(const std::string& relative) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace testing_support
