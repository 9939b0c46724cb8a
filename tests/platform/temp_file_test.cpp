/*
 * Checks that an anonymous temporary file keeps its data while its folder stays empty, and that a
 * missing folder gives -1 with errno set; a scoped override points TMPDIR at the folder under
 * test.
 */
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_file.h"
#include "support/temp_dir.h"

namespace {

int entriesIn(const std::string& folder) {
  int count = 0;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = ::readdir(dir)) count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
  ::closedir(dir);
  return count;
}

// Restores TMPDIR when the test ends.
struct TmpdirOverride {
  explicit TmpdirOverride(const std::string& dir) {
    // Copied before setenv, which may invalidate the pointer. The flag tells an empty TMPDIR from
    // an unset one.
    if (const char* old = std::getenv("TMPDIR")) saved = old, had = true;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() { had ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  std::string saved;
  bool had = false;
};

TEST(AnonymousTempFile, HoldsDataWithoutANameInTmpdir) {
  testing_support::TempDir folder;
  TmpdirOverride tmpdir(folder.path());
  int fd = platform::openAnonymousTempFile();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "body bytes", 10), 10);
  char back[16] = {};
  // The write left the file position at 10, so a plain read would return nothing.
  ASSERT_EQ(::pread(fd, back, sizeof back, 0), 10);
  EXPECT_EQ(std::string(back, 10), "body bytes");
  EXPECT_EQ(entriesIn(folder.path()), 0);  // nothing named is left to clean up
  ::close(fd);
}

TEST(AnonymousTempFile, FailsWithErrnoWhenTmpdirIsMissing) {
  TmpdirOverride tmpdir("/nonexistent-brevant-folder");
  errno = 0;
  EXPECT_EQ(platform::openAnonymousTempFile(), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
