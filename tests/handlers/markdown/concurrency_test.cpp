// Conversions running on several threads at once give exactly what the same conversions give one at
// a time (cmark-gfm keeps process-wide parser state; see cmark_setup.h).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "handlers/markdown/markdown_converter.h"

namespace {

using brevant::markdown::markdownToHtml;

// Documents that lean on every piece of syntax that an extension adds, each a little different.
std::vector<std::string> documents() {
  std::vector<std::string> docs;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    std::string doc = "# Document " + n + "\n\n";
    for (int k = 0; k <= i % 5; ++k) {
      doc += "Some ~~struck " + n + "~~ text | with a pipe, https://example.com/" + n + " and www.example.org, "
             "mail user" + n + "@example.com, math $x_" + n + "^2$ and a note[^n" + n + "].\n\n";
      doc += "| a | b~~c~~ |\n|---|:-:|\n| $y$ | ~~" + n + "~~ |\n\n";
      doc += "Term " + n + "\n: Definition with \"quotes\" -- and 1/2...\n\n";
      doc += "$$\n\\sum_{k=0}^{" + n + "} k\n$$\n\n";
    }
    doc += "[^n" + n + "]: Footnote ~~" + n + "~~ text.\n";
    docs.push_back(std::move(doc));
  }
  return docs;
}

TEST(ConcurrentConversion, MatchesSerialConversion) {
  const std::vector<std::string> docs = documents();
  std::vector<std::string> expected;
  for (const std::string& doc : docs) expected.push_back(markdownToHtml(doc));
  // The serial results themselves used every extension.
  ASSERT_NE(expected[7].find("<del>"), std::string::npos);
  ASSERT_NE(expected[7].find("<table>"), std::string::npos);
  ASSERT_NE(expected[7].find("target=\"_blank\">https://example.com/7</a>"), std::string::npos);
  ASSERT_NE(expected[7].find("href=\"mailto:user7@example.com\""), std::string::npos);
  ASSERT_NE(expected[7].find("class=\"math inline\""), std::string::npos);
  ASSERT_NE(expected[7].find("class=\"footnotes\""), std::string::npos);

  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < docs.size(); ++k) {
          size_t i = (k * 7 + static_cast<size_t>(t) * 13 + static_cast<size_t>(round)) % docs.size();
          if (markdownToHtml(docs[i]) != expected[i]) mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kRounds * docs.size() << " conversions";
}

}  // namespace
