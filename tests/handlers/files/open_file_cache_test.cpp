// The open-file cache under serveFile: a file served again after a change on disk gets the answer an
// open of its name would give now, and the descriptors kept stay few and never outlive a deleted file's
// next request.
#include "platform/open_file_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "handlers/files/file_server.h"

namespace {

using files_test::configFor;
using files_test::request;
using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// Serves a file until its descriptor is cached, changes something on disk, and checks that the
// next serveFile answers as a fresh open of the name would. The cache belongs to the whole
// process, so the fixture clears it before and after each test. What it holds is observed from
// outside, by looking in /proc/self/fd for descriptors below the test folder. Two parameterised
// suites share ChangeCase: one changes the file itself, the other a folder above it. The remaining
// tests cover times, permissions, revalidation and the limits on what is kept.
struct Served {
  int code;
  std::string body;
  std::string lastModified;
};

Served serve(const brevant::Config& config, const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  FakeResponseWriter w;
  http::Request r = request("GET", path, headers);
  brevant::serveFile(w, r, path, config);
  return {w.code(), w.body(), w.sentHeaders().get("Last-Modified")};
}

// The targets of this process's descriptors that name something below `folder`.
std::vector<std::string> descriptorsInto(const std::string& folder) {
  std::vector<std::string> found;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not terminate its result, so the text is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Skips "." and "..", which are not links and make readlink fail.
    if (n <= 0) continue;
    std::string text(target, static_cast<size_t>(n));
    // The added slash keeps a sibling such as "/tmp/ab" from matching "/tmp/a". A deleted file
    // still matches, because Linux shows its old path followed by " (deleted)".
    if (text.rfind(folder + "/", 0) == 0) found.push_back(text);
  }
  ::closedir(d);
  return found;
}

class OpenFileCache : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::open_file_cache::clear();
    dir.write("page.txt", "first version\n");
    dir.write("other.txt", "other\n");
  }
  void TearDown() override { platform::open_file_cache::clear(); }
  TempDir dir;
  // Has to stay below dir: members are initialised in order of declaration, and configFor reads
  // the folder's path.
  brevant::Config config = configFor(dir);
};

// One kind of change on disk, made between the requests that fill the cache and the one that is
// checked.
struct ChangeCase {
  const char* name;
  std::function<void(const TempDir&)> change;
  int code;
  std::string body;  // checked when not empty
};

class ChangedOnDisk : public OpenFileCache, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedOnDisk, IsServedAsAFreshOpenWouldServeIt) {
  const ChangeCase& c = GetParam();
  ASSERT_EQ(serve(config, "/page.txt").body, "first version\n");
  // Asked twice, so that a kept descriptor has already been used once before the change.
  ASSERT_EQ(serve(config, "/page.txt").body, "first version\n");
  // Without a kept descriptor the rest would pass trivially, as each request would open the file
  // anew.
  ASSERT_EQ(descriptorsInto(dir.path()).size(), 1u) << "the served file is kept open";
  c.change(dir);
  Served again = serve(config, "/page.txt");
  EXPECT_EQ(again.code, c.code);
  if (!c.body.empty()) {
    EXPECT_EQ(again.body, c.body);
  }
}

// Opens without O_CREAT and truncates, so the file keeps its inode and a descriptor held on it
// sees the new content. Only size and times tell of the change: "v2" has 2 bytes where the first
// version had 14.
void rewriteInPlace(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedOnDisk,
    ::testing::Values(
        ChangeCase{"RewrittenInPlace", [](const TempDir& d) { rewriteInPlace(d.file("page.txt"), "v2"); }, 200, "v2"},
        ChangeCase{"GrownInPlace",
                   [](const TempDir& d) { rewriteInPlace(d.file("page.txt"), "first version\nand more\n"); }, 200,
                   "first version\nand more\n"},
        ChangeCase{"RenamedOver",
                   [](const TempDir& d) {
                     // After the rename the name leads to another inode, while a kept descriptor
                     // would still read the old content.
                     d.write("new.txt", "replaced\n");
                     ASSERT_EQ(::rename(d.file("new.txt").c_str(), d.file("page.txt").c_str()), 0);
                   },
                   200, "replaced\n"},
        ChangeCase{"Deleted", [](const TempDir& d) { ::unlink(d.file("page.txt").c_str()); }, 404, ""},
        ChangeCase{"ReplacedByAFolder",
                   [](const TempDir& d) {
                     ::unlink(d.file("page.txt").c_str());
                     // A folder asked for without a trailing slash is redirected, hence the 301.
                     d.mkdir("page.txt");
                   },
                   301, ""},
        ChangeCase{"ReplacedByALink",
                   [](const TempDir& d) {
                     ::unlink(d.file("page.txt").c_str());
                     ASSERT_EQ(::symlink("other.txt", d.file("page.txt").c_str()), 0);
                   },
                   200, "other\n"},
        ChangeCase{"ReplacedByAFifo",
                   [](const TempDir& d) {
                     ::unlink(d.file("page.txt").c_str());
                     // The pipe has no writer, so the handler must notice the new type without a
                     // blocking open. The .txt name spares it the sniffing, which leaves an empty
                     // 200.
                     ASSERT_EQ(::mkfifo(d.file("page.txt").c_str(), 0644), 0);
                   },
                   200, ""},
        ChangeCase{"GrownThroughAnotherLink",
                   [](const TempDir& d) {
                     d.mkdir("elsewhere");
                     // A hard link shares the inode. The append goes through the other name, so
                     // neither page.txt's own name nor its folder is touched and only the file's
                     // status shows the growth.
                     ASSERT_EQ(::link(d.file("page.txt").c_str(), d.file("elsewhere/link.txt").c_str()), 0);
                     int fd = ::open(d.file("elsewhere/link.txt").c_str(), O_WRONLY | O_APPEND);
                     ASSERT_GE(fd, 0);
                     ASSERT_EQ(::write(fd, "more\n", 5), 5);
                     ::close(fd);
                   },
                   200, "first version\nmore\n"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// The same for a file whose path changes above it.
class ChangedOnTheWay : public OpenFileCache, public ::testing::WithParamInterface<ChangeCase> {};

// Renaming a folder leaves the inode, size and times of the file inside unchanged, so checking the
// kept descriptor alone would find nothing. The answer is right only if the path is followed
// again.
TEST_P(ChangedOnTheWay, IsServedAsAFreshOpenWouldServeIt) {
  const ChangeCase& c = GetParam();
  dir.write("sub/deeper/page.txt", "first version\n");
  ASSERT_EQ(serve(config, "/sub/deeper/page.txt").body, "first version\n");
  ASSERT_EQ(serve(config, "/sub/deeper/page.txt").body, "first version\n");
  c.change(dir);
  Served again = serve(config, "/sub/deeper/page.txt");
  EXPECT_EQ(again.code, c.code);
  if (!c.body.empty()) {
    EXPECT_EQ(again.body, c.body);
  }
}

void move(const TempDir& d, const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(d.file(from).c_str(), d.file(to).c_str()), 0) << from << " -> " << to;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedOnTheWay,
    ::testing::Values(ChangeCase{"FolderRenamedAway", [](const TempDir& d) { move(d, "sub/deeper", "sub/old"); }, 404, ""},
                      ChangeCase{"FolderAboveRenamedAway", [](const TempDir& d) { move(d, "sub", "old"); }, 404, ""},
                      ChangeCase{"FolderSwapped",
                                 [](const TempDir& d) {
                                   // The old folder lives on under another name with its page.txt,
                                   // so a stale descriptor would still give "first version".
                                   move(d, "sub/deeper", "sub/old");
                                   d.write("sub/deeper/page.txt", "in the new folder\n");
                                 },
                                 200, "in the new folder\n"},
                      ChangeCase{"FolderAboveSwapped",
                                 [](const TempDir& d) {
                                   // The replacement tree is complete before the swap, and its
                                   // file lies at the same relative path, so only the topmost
                                   // folder differs.
                                   d.write("next/deeper/page.txt", "next\n");
                                   move(d, "sub", "old");
                                   move(d, "next", "sub");
                                 },
                                 200, "next\n"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(OpenFileCache, ANewTimeIsAnsweredWithTheNewTime) {
  serve(config, "/page.txt");
  Served before = serve(config, "/page.txt");
  // One thousand million seconds after the epoch is the 2001 date expected below. Size and content
  // stay the same, so the time is the only sign of change.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("page.txt").c_str(), times, 0), 0);
  Served after = serve(config, "/page.txt");
  EXPECT_NE(after.lastModified, before.lastModified);
  EXPECT_EQ(after.lastModified, "Sun, 09 Sep 2001 01:46:40 GMT");
}

// Permissions hold even when the suite runs as root: the requests are made by a child process that has
// given up root and owns the file, so that it can take its own read permission away.
TEST_F(OpenFileCache, AFileMadeUnreadableIsForbiddenAtOnce) {
  dir.write("sub/page.txt", "below\n");
  // Not served until the very end, where it shows what an uncached file gets under the same
  // conditions.
  dir.write("sub/unseen.txt", "below\n");
  if (::geteuid() == 0) {
    // The empty name is the test folder itself. It changes owner too, so that the child can pass
    // through it.
    for (const char* name : {"", "/page.txt", "/sub", "/sub/page.txt", "/sub/unseen.txt"})
      ASSERT_EQ(::chown((dir.path() + name).c_str(), 65534, 65534), 0) << name;
  }
  // The child fills its own copy of the cache after the fork. It reports through its exit code,
  // since gtest failures recorded there would not reach the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    for (const char* path : {"/page.txt", "/sub/page.txt"})
      if (serve(config, path).code != 200 || serve(config, path).code != 200) ::_exit(4);
    // A descriptor opened earlier stays readable after chmod, so the permission has to be checked
    // again for each request.
    if (::chmod(dir.file("page.txt").c_str(), 0) != 0) ::_exit(5);
    // A revalidation is no way round, though the file was kept open while it could be read.
    if (serve(config, "/page.txt", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}).code != 403) ::_exit(7);
    if (serve(config, "/page.txt").code != 403) ::_exit(6);
    // Nor is a folder on the way that can no longer be passed: the kept file is answered as one never
    // served before.
    if (::chmod(dir.file("sub").c_str(), 0600) != 0) ::_exit(5);
    // Mode 0600 lacks the execute right needed to pass through a folder. The status is compared
    // with that of the unseen file instead of a fixed number, so the test demands equal treatment,
    // whatever the refusal is.
    int kept = serve(config, "/sub/page.txt").code;
    ::_exit(kept != 200 && kept == serve(config, "/sub/unseen.txt").code ? 0 : 8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a child killed by a signal from one that exited with a code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no setuid, 4: first answers, 5: chmod, 6: not forbidden after chmod, "
                                       "7: revalidated after chmod, 8: served through a folder made untraversable";
}

TEST_F(OpenFileCache, AKeptFileIsRevalidatedWithoutAnOpen) {
  const std::vector<std::pair<std::string, std::string>> since = {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}};
  EXPECT_EQ(serve(config, "/page.txt", since).code, 304);  // from the status alone, nothing kept yet
  // The full answer puts the file in the cache, so the last request meets a kept file where the
  // first did not.
  ASSERT_EQ(serve(config, "/page.txt").code, 200);
  EXPECT_EQ(serve(config, "/page.txt", since).code, 304);
}

TEST_F(OpenFileCache, ADeletedFileIsLetGoByTheNextRequestForIt) {
  ASSERT_EQ(serve(config, "/page.txt").code, 200);
  ::unlink(dir.file("page.txt").c_str());
  ASSERT_EQ(serve(config, "/page.txt").code, 404);
  // An open descriptor would keep the deleted file's disk space in use, so the 404 has to release
  // it as well.
  EXPECT_TRUE(descriptorsInto(dir.path()).empty());
}

TEST_F(OpenFileCache, LargeFilesAreNotKept) {
  // One byte more than 1 MiB, 1048577 in all. It must be served whole, yet leave no descriptor
  // behind.
  dir.write("large.bin", std::string((1 << 20) + 1, 'x'));
  ASSERT_EQ(serve(config, "/large.bin").body.size(), (1u << 20) + 1);
  EXPECT_TRUE(descriptorsInto(dir.path()).empty());
}

TEST_F(OpenFileCache, KeepsFewDescriptorsAndServesEveryFileRight) {
  constexpr int kFiles = 200;
  // Each file has content of its own, file 3 holding "21", so a descriptor mixed up with another
  // file's shows in the body.
  for (int i = 0; i < kFiles; ++i) dir.write("many/" + std::to_string(i) + ".txt", std::to_string(i * 7));
  // With at most 64 of 200 files kept, the second round asks again for files whose descriptors
  // were given up.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      Served s = serve(config, "/many/" + std::to_string(i) + ".txt");
      ASSERT_EQ(s.body, std::to_string(i * 7)) << "file " << i << " round " << round;
    }
  }
  size_t kept = descriptorsInto(dir.path()).size();
  // Without this lower bound, a cache that kept nothing would pass.
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 64u);
}

}  // namespace
