// The listing's escaping rules, and its answer when the directory cannot be read.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "handlers/files/directory_listing.h"

namespace {

using brevant::files::htmlEscape;
using brevant::files::listingLink;

TEST(ListingLinks, EscapeLikeARelativeUrlPath) {
  struct Case {
    std::string name, link;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a b.txt", "a%20b.txt"},
      {"dir/", "dir/"},
      {"x:y", "./x:y"},
      {"x:y/", "./x:y/"},
      {"@$&+,;=-._~", "@$&+,;=-._~"},
      {"q?#%\"'<>", "q%3F%23%25%22%27%3C%3E"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string("nl\n\x01", 4), "nl%0A%01"},
  };
  for (const Case& c : cases) EXPECT_EQ(listingLink(c.name), c.link) << c.name;
  EXPECT_EQ(htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}

TEST(DirectoryListing, UnreadableDirectoryAnswers500AndLogs) {
  // A process's /proc folder stops being readable once the process is gone, while a descriptor on it
  // stays open: a directory that opened fine and then fails to list.
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::string folder = "/proc/" + std::to_string(child) + "/fd";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GE(fd, 0);

  testing_support::FakeResponseWriter w;
  files_test::StderrCapture log;
  brevant::files::writeDirectoryListing(w, fd, {});
  std::string logged = log.text();
  log.restore();
  ::close(fd);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "Error reading directory\n");
  EXPECT_NE(logged.find("http: error reading directory: "), std::string::npos) << logged;
}

}  // namespace
