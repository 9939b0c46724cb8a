// Heading ids made from heading text, and how they are kept unique within a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/markdown/heading_ids.h"

namespace {

using brevant::markdown::headingIdFromText;
using brevant::markdown::HeadingIds;

TEST(HeadingIdFromText, LettersAndDigitsJoinedByDashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"This is a header", "this-is-a-header"},
      {"This is also          a header", "this-is-also-a-header"},
      {"main.go", "main-go"},
      {"Article 123", "article-123"},
      {"<- Let's try this, shall we?", "let-s-try-this-shall-we"},
      {"        ", "empty"},
      {"Hello, 世界", "hello-世界"},
      {"ÀÉÎ Ünïcode", "àéî-ünïcode"},
      {"⌥", "empty"},
      {"trailing!!!", "trailing"},
      {"bad \xff byte", "bad-byte"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(headingIdFromText(text), id) << text;
}

TEST(HeadingIds, AutomaticIdsNumberedThenExplicitOnesAvoidTakenIds) {
  HeadingIds ids;
  std::vector<std::string> got;
  got.push_back(ids.next("", "Intro"));      // intro
  got.push_back(ids.next("", "Intro"));      // intro-1
  got.push_back(ids.next("intro", ""));      // explicit; intro and intro-1 are taken: intro-1-1
  got.push_back(ids.next("", "Intro 1"));    // automatic intro-1-1, taken on the page: intro-1-1-1
  got.push_back(ids.next("custom", ""));     // custom
  got.push_back(ids.next("", "Custom"));     // automatic custom, taken on the page: custom-1
  EXPECT_EQ(got, (std::vector<std::string>{"intro", "intro-1", "intro-1-1", "intro-1-1-1", "custom", "custom-1"}));
}

TEST(HeadingIds, ManyEqualHeadingsStayCheap) {
  HeadingIds ids;
  std::string last;
  for (int i = 0; i < 20000; ++i) last = ids.next("", "Same");
  EXPECT_EQ(last, "same-19999");
}

}  // namespace
