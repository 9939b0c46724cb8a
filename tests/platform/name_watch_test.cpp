// NameWatch on real folders: every change that can make a watched name lead elsewhere, or change the
// file it leads to, is reported by the next look, and changes beside the path are not taken for one.
#include "platform/name_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using platform::FileName;
using platform::NameWatch;
using testing_support::TempDir;

// The watches this process's inotify instances hold, as /proc lists them.
int watchesHeld() {
  int count = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  // The "." and ".." entries drop out below, because readlink fails on them.
  while (dirent* e = ::readdir(d)) {
    char target[256];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminating NUL, so the text is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != "anon_inode:inotify") continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    // The fdinfo of an inotify descriptor has one such line for each watch it holds.
    for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
  }
  ::closedir(d);
  return count;
}

// ASSERT_EQ returns from this function only, so after a failed command the caller goes on, though
// the test is already marked as failed.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct ChangeCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::function<void(const TempDir&)> change;
  // Whether the next look must count the change as affecting the watched file.
  bool reported;
};

// Gives each case its own tree with the watched page, a neighbour in the same folder and a folder
// off the path, so that a case may rename or delete what it likes.
class AWatchedFile : public ::testing::TestWithParam<ChangeCase> {
 protected:
  void SetUp() override {
    file = dir.write("site/sub/page.txt", "page");
    dir.write("site/sub/beside.txt", "beside");
    dir.mkdir("elsewhere");
  }
  TempDir dir;
  std::string file;
};

// Watches the page, takes the changes once to start from an empty list, makes the case's change
// and looks again. No wait is needed between the change and the look, as inotify events are queued
// before the system call that caused them returns.
TEST_P(AWatchedFile, ReportsWhatChangesItOrItsPath) {
  NameWatch watch;
  std::optional<NameWatch::Marks> marks = watch.watch(FileName::of(file));
  ASSERT_TRUE(marks.has_value()) << "a plain path on a local file system: " << file;
  // (Other processes may change other names in the folders above meanwhile.)
  ASSERT_FALSE(NameWatch::affects(*marks, watch.takeChanges()));
  GetParam().change(dir);
  // The marks tie the changes to this file: for a write to beside.txt the expected answer is false
  // although both files share a folder.
  EXPECT_EQ(NameWatch::affects(*marks, watch.takeChanges()), GetParam().reported);
  watch.unwatch(*marks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AWatchedFile,
    ::testing::Values(
        ChangeCase{"Written", [](const TempDir& d) { run("echo more >> " + d.file("site/sub/page.txt")); }, true},
        ChangeCase{"Truncated", [](const TempDir& d) { ASSERT_EQ(::truncate(d.file("site/sub/page.txt").c_str(), 1), 0); },
                   true},
        ChangeCase{"MadeUnreadable", [](const TempDir& d) { ::chmod(d.file("site/sub/page.txt").c_str(), 0); }, true},
        ChangeCase{"Touched", [](const TempDir& d) { run("touch -d 2001-01-01 " + d.file("site/sub/page.txt")); }, true},
        ChangeCase{"WrittenThroughAnotherLink",
                   [](const TempDir& d) {
                     // Both names lead to one inode, so the write below changes the page without
                     // using any name in site/sub.
                     ASSERT_EQ(::link(d.file("site/sub/page.txt").c_str(), d.file("elsewhere/link.txt").c_str()), 0);
                     run("echo more >> " + d.file("elsewhere/link.txt"));
                   },
                   true},
        ChangeCase{"Deleted", [](const TempDir& d) { ::unlink(d.file("site/sub/page.txt").c_str()); }, true},
        ChangeCase{"RenamedAway", [](const TempDir& d) { run("mv " + d.file("site/sub/page.txt") + " " + d.file("x")); },
                   true},
        ChangeCase{"RenamedOver", [](const TempDir& d) { run("mv " + d.file("site/sub/beside.txt") + " " + d.file("site/sub/page.txt")); },
                   true},
        ChangeCase{"FolderRenamed", [](const TempDir& d) { run("mv " + d.file("site/sub") + " " + d.file("site/old")); },
                   true},
        ChangeCase{"FolderOfTheFolderRenamed", [](const TempDir& d) { run("mv " + d.file("site") + " " + d.file("old")); },
                   true},
        ChangeCase{"FolderReplacedByALink",
                   [](const TempDir& d) {
                     // After these two steps the old name still opens the same file, now by way of
                     // a link. That must be reported too, since the path no longer consists of
                     // plain folders.
                     run("mv " + d.file("site/sub") + " " + d.file("elsewhere/sub"));
                     ASSERT_EQ(::symlink(d.file("elsewhere/sub").c_str(), d.file("site/sub").c_str()), 0);
                   },
                   true},
        ChangeCase{"FolderMadeUntraversable", [](const TempDir& d) { ::chmod(d.file("site/sub").c_str(), 0600); }, true},
        ChangeCase{"AFileBesideWritten", [](const TempDir& d) { run("echo more >> " + d.file("site/sub/beside.txt")); },
                   false},
        ChangeCase{"AFileBesideDeleted", [](const TempDir& d) { ::unlink(d.file("site/sub/beside.txt").c_str()); }, false},
        ChangeCase{"AFileBesideMadeUnreadable", [](const TempDir& d) { ::chmod(d.file("site/sub/beside.txt").c_str(), 0); },
                   false},
        ChangeCase{"AFileCreatedBeside", [](const TempDir& d) { d.write("site/sub/new.txt", "new"); }, false},
        ChangeCase{"AFolderBesideRenamed", [](const TempDir& d) { run("mv " + d.file("elsewhere") + " " + d.file("other")); },
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(NameWatch, RefusesPathsItCouldNotFollowEveryChangeOf) {
  TempDir dir;
  dir.write("real/page.txt", "page");
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
  NameWatch watch;
  // In turn: a relative name, "..", ".", a doubled slash, a link on the way, a missing file, and a
  // file of /proc, whose contents change without inotify events.
  for (const std::string& name :
       {std::string("real/page.txt"), dir.path() + "/real/../real/page.txt", dir.path() + "/real/./page.txt",
        dir.path() + "//real/page.txt", dir.file("linked/page.txt"),
        dir.file("real/missing.txt"), std::string("/proc/self/status")}) {
    EXPECT_FALSE(watch.watch(FileName::of(name)).has_value()) << name;
  }
  // The same file by its plain absolute path is accepted, so the refusals above come from the
  // spelling or the link and not from the file.
  EXPECT_TRUE(watch.watch(FileName::of(dir.file("real/page.txt"))).has_value());
}

// Counts the kernel's watches from outside. If the first file takes n of them, the count above the
// starting value goes n, n + 1, n, 0.
TEST(NameWatch, GivesItsWatchesBackWhenTheLastUserLetsGo) {
  TempDir dir;
  dir.write("a/one.txt", "1");
  dir.write("a/two.txt", "2");
  const int before = watchesHeld();  // other watchers of this process may hold some
  NameWatch watch;
  std::optional<NameWatch::Marks> one = watch.watch(FileName::of(dir.file("a/one.txt")));
  ASSERT_TRUE(one.has_value());
  int held = watchesHeld();
  EXPECT_GT(held, before);
  std::optional<NameWatch::Marks> two = watch.watch(FileName::of(dir.file("a/two.txt")));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(watchesHeld(), held + 1) << "the folders are shared; the second file adds its own watch";
  watch.unwatch(*one);
  // The first file's own watch is gone, which leaves the shared folders and the second file: n + 1
  // - 1 = n.
  EXPECT_EQ(watchesHeld(), held) << "the folders stay while the second file uses them";
  watch.unwatch(*two);
  EXPECT_EQ(watchesHeld(), before);
}

TEST(NameWatch, LostEventsCountAsAChangeOfEverything) {
  TempDir dir;
  std::string file = dir.write("page.txt", "page");
  NameWatch watch;
  std::optional<NameWatch::Marks> marks = watch.watch(FileName::of(file));
  ASSERT_TRUE(marks.has_value());
  // Alternating events are not merged: more of them than the kernel queues (16384 by default).
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Each round makes a write and a mode change, 40000 operations in all against a queue of 16384.
  // Writes alone would not do, as inotify merges an event with an identical one just before it.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_EQ(::fchmod(fd, i % 2 ? 0644 : 0640), 0);
  }
  ::close(fd);
  EXPECT_TRUE(watch.takeChanges().all);
  // The first look must empty the queue and clear the flag, or every later look would report a
  // change again.
  EXPECT_FALSE(watch.takeChanges().all) << "read once";
}

// A mount needs a mount namespace of one's own: the child makes one where the system lets it.
TEST(NameWatch, AMountAnywhereCountsAsAChangeOfEverything) {
  // The child does the work and answers through its exit status, because failures recorded by
  // gtest in a forked process never reach the parent. It leaves by _exit, so its copy of the
  // temporary folder object is not destroyed there.
  TempDir dir;
  std::string file = dir.write("site/page.txt", "page");
  std::string over = dir.mkdir("elsewhere");
  pid_t pid = ::fork();
  if (pid == 0) {
    // A mount namespace alone needs privileges; the second try adds a user namespace, in which the
    // process gains them. Status 77 stands for a system that allows neither.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    // Makes all mounts private, so that the one made below does not spread to the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    // Created after unshare, so that it starts out in the namespace where the mount will happen.
    NameWatch watch;
    std::optional<NameWatch::Marks> marks = watch.watch(FileName::of(file));
    if (!marks || NameWatch::affects(*marks, watch.takeChanges())) ::_exit(3);
    // The new file system covers a folder beside the watched path, not on it, and must count all
    // the same.
    if (::mount("none", over.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
    ::_exit(NameWatch::affects(*marks, watch.takeChanges()) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read and fails the test here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this test here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not watched or a change at once, 4: the mount not reported";
}

}  // namespace
