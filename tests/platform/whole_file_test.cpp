// readWholeFile over the open-file cache: a file read again after a change on disk reads as a fresh
// open would read it, and its errors name the step that failed.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/open_file_cache.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

struct Read {
  bool ok;
  std::string content;
  std::string error;
};

// Error and content come back together, so a case can check either one without caring which the
// read filled.
Read readAll(const std::string& path) {
  Read r;
  r.ok = platform::readWholeFile(platform::FileName::of(path), r.content, r.error);
  return r;
}

struct ChangeCase {
  const char* name;
  std::function<void(const TempDir&)> change;
  bool ok;
  std::string contentOrError;  // the content when ok, else the error text with "@" for the path
};

class ReadAfterChange : public ::testing::TestWithParam<ChangeCase> {
 protected:
  // The cache outlives a single test, so it is emptied on both sides to keep cases independent of
  // each other and of their order.
  void SetUp() override { platform::open_file_cache::clear(); }
  void TearDown() override { platform::open_file_cache::clear(); }
};

TEST_P(ReadAfterChange, ReadsWhatIsOnDiskNow) {
  const ChangeCase& c = GetParam();
  TempDir dir;
  dir.write("page.lua", "print('one')");
  dir.write("other.lua", "print('other')");
  const std::string path = dir.file("page.lua");
  ASSERT_EQ(readAll(path).content, "print('one')");
  // The second read gives the cache a chance to serve the file, so that the change below hits a
  // path already known to it.
  ASSERT_EQ(readAll(path).content, "print('one')");
  c.change(dir);
  Read r = readAll(path);
  EXPECT_EQ(r.ok, c.ok) << r.error;
  if (c.ok) {
    EXPECT_EQ(r.content, c.contentOrError);
  } else {
    std::string expected = c.contentOrError;
    // The folder is new for each test, so the path can be filled in only here.
    expected.replace(expected.find('@'), 1, path);
    EXPECT_EQ(r.error, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAfterChange,
    ::testing::Values(
        ChangeCase{"Unchanged", [](const TempDir&) {}, true, "print('one')"},
        ChangeCase{"RewrittenInPlace",
                   [](const TempDir& d) {
                     // Truncating keeps the same inode, so the path still leads to the same file
                     // and only its contents and metadata differ.
                     int fd = ::open(d.file("page.lua").c_str(), O_WRONLY | O_TRUNC);
                     ASSERT_EQ(::write(fd, "x = 2", 5), 5);
                     ::close(fd);
                   },
                   true, "x = 2"},
        ChangeCase{"RenamedOver",
                   [](const TempDir& d) {
                     d.write("new.lua", "print('two')");
                     // Old and new content are both 12 bytes long, so the size alone cannot reveal
                     // this change; the path now leads to another inode.
                     ASSERT_EQ(::rename(d.file("new.lua").c_str(), d.file("page.lua").c_str()), 0);
                   },
                   true, "print('two')"},
        ChangeCase{"ReplacedByALink",
                   [](const TempDir& d) {
                     ::unlink(d.file("page.lua").c_str());
                     // A relative link target is resolved from the link's own folder, which leads
                     // to the other.lua beside it.
                     ASSERT_EQ(::symlink("other.lua", d.file("page.lua").c_str()), 0);
                   },
                   true, "print('other')"},
        ChangeCase{"Deleted", [](const TempDir& d) { ::unlink(d.file("page.lua").c_str()); }, false,
                   "open @: no such file or directory"},
        ChangeCase{"ReplacedByAFolder",
                   [](const TempDir& d) {
                     ::unlink(d.file("page.lua").c_str());
                     // A folder can be opened for reading and fails only when read, so the error
                     // names the read step.
                     d.mkdir("page.lua");
                   },
                   false, "read @: is a directory"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ReadWholeFile, ReadsAPipeToItsEnd) {
  TempDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  pid_t writer = ::fork();
  // The child leaves through _exit, which runs no destructors and so keeps it from cleaning up the
  // folder that the parent is using.
  if (writer == 0) {
    int fd = ::open(path.c_str(), O_WRONLY);
    // More than the 65536 bytes a pipe holds by default, so the content arrives in several pieces,
    // and a pipe has no file size that would announce the total.
    std::string big(200000, 'p');
    ssize_t ignored = ::write(fd, big.data(), big.size());
    (void)ignored;
    ::_exit(0);
  }
  // Opening a named pipe blocks until the other end is opened too, so the two processes need no
  // further signal to meet.
  Read r = readAll(path);
  ::waitpid(writer, nullptr, 0);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.content.size(), 200000u);
  EXPECT_EQ(r.content.find_first_not_of('p'), std::string::npos);
}

}  // namespace
