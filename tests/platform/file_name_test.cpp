#include "platform/file_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using platform::FileName;

// A name is refused exactly when the system would refuse it, and a refused name reaches no system call:
// "real\0.x" must not open "real".
TEST(FileName, RefusesWhatTheSystemRefusesAndNothingElse) {
  testing_support::TempDir dir;
  const std::string real = dir.write("real", "content");
  struct Case {
    std::string text;
    int error;
  };
  const Case cases[] = {
      {real, 0},
      {real + std::string("\0.x", 3), EINVAL},
      {std::string("\0", 1), EINVAL},
      {"", ENOENT},
      {dir.path() + "/caf\xc3\xa9 with spaces", 0},  // any other byte is the system's to judge
  };
  for (const Case& c : cases) {
    FileName name = FileName::of(c.text);
    EXPECT_EQ(name.error(), c.error) << c.text;
    EXPECT_EQ(name.text(), c.text);
    struct stat info;
    int statError = platform::statFile(name, info);
    int fd = platform::openFile(name, O_RDONLY | O_CLOEXEC);
    int openError = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (c.error != 0) {
      EXPECT_EQ(statError, c.error) << c.text;
      EXPECT_EQ(openError, c.error) << c.text;
      EXPECT_FALSE(platform::fileExists(name)) << c.text;
      EXPECT_EQ(platform::makeFolder(name, 0755), c.error) << c.text;
    }
  }
  EXPECT_TRUE(platform::fileExists(FileName::of(real)));
  struct stat info;
  EXPECT_EQ(platform::statFile(FileName::of(real + "/"), info), ENOTDIR) << "a file asked for as a folder";
}

}  // namespace
