/*
 * Gives a test a directory of its own, deleted with its contents on destruction, and ways to fill
 * it. The methods that add entries create missing parent folders and return the full path.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevant-test-XXXXXX";
  // Fills in the X's in place, so pattern then holds the real name. The directory starts as 0700,
  // and the chmod lets other users in.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so that tests may leave read-only files behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symbolic links and could change a target outside this directory.
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content, int mode) const {
  std::string full = file(relative);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  {
    // The inner scope closes the stream, so the content is written out before the caller uses the
    // file.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(full.c_str(), static_cast<mode_t>(mode));
  return full;
}

std::string TempDir::sparse(const std::string& relative, int64_t size) const {
  std::string full = file(relative);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  { std::ofstream create(full, std::ios::binary); }
  // Growing the file writes no data, so a large size takes little disk space where the file system
  // supports holes.
  std::filesystem::resize_file(full, static_cast<uintmax_t>(size));
  return full;
}

std::string TempDir::mkdir(const std::string& relative) const {
  std::string full = file(relative);
  std::filesystem::create_directories(full);
  return full;
}

// A file that can't be opened gives "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testing_support
