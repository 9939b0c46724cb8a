// Helpers shared by the file-serving tests: running a handler on a FakeResponseWriter against a
// TempDir, and capturing the log lines a handler writes to standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "support/fake_response_writer.h"
#include "support/temp_dir.h"

namespace files_test {

// Redirects standard error into a file for the lifetime of the object; text() returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    path_ = dir_.file("stderr.txt");
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    std::fflush(stderr);
    return testing_support::readFile(path_);
  }
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  testing_support::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

inline brevant::Config configFor(const testing_support::TempDir& dir) {
  brevant::Config c;
  c.BaseDir = dir.path();
  c.KeyFile = dir.file("../key-outside.pem");
  return c;
}

// A request for `target` with extra headers ("Name", "value").
inline http::Request request(const std::string& method, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  http::Request r = testing_support::makeRequest(method, target);
  for (const auto& [name, value] : headers) r.headers.add(name, value);
  return r;
}

}  // namespace files_test
