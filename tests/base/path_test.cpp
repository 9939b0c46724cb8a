#include <gtest/gtest.h>

#include "base/path.h"

namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

TEST(CleanPath, ResolvesLexically) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b"},
      {"a//b/./c", "a/b/c"},
      {"./a", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"site/../other/./f", "other/f"},
      {"/abs/dir/", "/abs/dir"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::cleanPath(c.in), c.want) << "input: " << c.in;
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(platform::joinPath({".", "folguide", "cgi-bin/report.exe"}), "folguide/cgi-bin/report.exe");
  EXPECT_EQ(platform::joinPath({"./site/", "folx"}), "site/folx");
  EXPECT_EQ(platform::joinPath({"/srv/www", "fol", "a/b.exe"}), "/srv/www/fol/a/b.exe");
  EXPECT_EQ(platform::joinPath({"../up", "folx"}), "../up/folx");
  EXPECT_EQ(platform::joinPath({"", "folx"}), "folx");
  EXPECT_EQ(platform::joinPath({"", ""}), "");
  EXPECT_EQ(platform::joinPath({"/", "folx"}), "/folx");
}

}  // namespace
