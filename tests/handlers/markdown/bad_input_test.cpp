// Hostile documents: very deep nesting and long runs of syntax characters convert without crashing
// (nothing in the converter recurses per nesting level) and in time linear in their size.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "handlers/markdown/markdown_converter.h"

namespace {

using brevant::markdown::markdownToHtml;

// Builds the long inputs. Reserving the final size first keeps the appends from reallocating on
// the way to 100000 copies. The count must not be negative, since the cast would turn it into an
// enormous size; zero gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Counts matches that do not overlap, because each search resumes just past the last match: "aa"
// is found twice in "aaaa". The piece must not be empty, or the search would stay at one position
// and never end.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// The "h-99999" expected by the EqualHeadings case is this number minus one, so the two must
// change together.
constexpr int kLevels = 100000;

TEST(DeepNesting, QuotesAndListsOfAHundredThousandLevels) {
  // All the markers stand on one line, so this single line opens 100000 quotes around one
  // paragraph. Counting the closing tags as well shows that every level is closed again.
  std::string quotes = markdownToHtml(repeat("> ", kLevels) + "deep\n");
  EXPECT_EQ(count(quotes, "<blockquote>"), static_cast<size_t>(kLevels));
  EXPECT_EQ(count(quotes, "</blockquote>"), static_cast<size_t>(kLevels));
  EXPECT_NE(quotes.find("<p>deep</p>"), std::string::npos);

  std::string bullets = markdownToHtml(repeat("- ", kLevels) + "deep\n");
  EXPECT_EQ(count(bullets, "<ul>"), static_cast<size_t>(kLevels));
  EXPECT_EQ(count(bullets, "</li>"), static_cast<size_t>(kLevels));

  std::string ordered = markdownToHtml(repeat("1. ", kLevels) + "deep\n");
  EXPECT_EQ(count(ordered, "<ol>"), static_cast<size_t>(kLevels));

  // Quotes and lists nested in turns, a definition list at the bottom (its second line continues the
  // innermost paragraph lazily).
  std::string mixed = markdownToHtml(repeat("> - ", kLevels / 2) + "Term\n: def\n");
  // Each "> - " opens a quote and a list, so half the repetitions still reach 100000 levels, 50000
  // of them quotes.
  EXPECT_EQ(count(mixed, "<blockquote>"), static_cast<size_t>(kLevels / 2));
  EXPECT_NE(mixed.find("<dt>Term</dt>\n<dd>def</dd>"), std::string::npos);
}

struct RunCase {
  std::string name;
  // A function rather than a string, so a long document is built only when its own test runs.
  std::function<std::string()> document;
  std::string mustContain;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class LongRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(LongRuns, Convert) {
  std::string html = markdownToHtml(GetParam().document());
  EXPECT_FALSE(html.empty());
  // Only a fragment is compared, so it must not be empty: an empty string is found in every text.
  EXPECT_NE(html.find(GetParam().mustContain), std::string::npos);
}

// NulBytes uses the count constructor because a literal converted to a string would end at its
// first zero byte. In InvalidUtf8, C3 lacks its continuation byte, FF and FE never occur in UTF-8,
// and the heading's character stops after two of its three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongRuns,
    ::testing::Values(
        RunCase{"Emphasis", [] { return repeat("*", kLevels) + "a" + repeat("*", kLevels); }, "<strong>a</strong>"},
        RunCase{"OpenBrackets", [] { return repeat("[", kLevels) + "a"; }, "[[[a"},
        RunCase{"Images", [] { return repeat("![a", kLevels / 2); }, "![a![a"},
        RunCase{"Underscores", [] { return repeat("_a", kLevels); }, "_a_a"},
        RunCase{"Dollars", [] { return repeat("$", kLevels + 1); }, "math display"},
        RunCase{"InlineMath", [] { return repeat("$a", kLevels); }, "math inline"},
        RunCase{"DisplayMathPairs", [] { return repeat("$$ ", kLevels / 5); }, "math display"},
        RunCase{"Tildes", [] { return repeat("~~a", kLevels); }, "<del>"},
        RunCase{"EmailsInOneText", [] { return repeat("a@b.cd ", kLevels); }, "mailto:a@b.cd"},
        RunCase{"AtSigns", [] { return repeat("a@b@c@", kLevels); }, "a@b@c@"},
        RunCase{"EqualHeadings", [] { return repeat("# h\n", kLevels); }, "id=\"h-99999\""},
        RunCase{"Definitions", [] { return repeat("t\n: d\n", kLevels / 2); }, "<dd>d</dd>"},
        RunCase{"FootnoteReferences", [] { return repeat("[^1]", kLevels) + "\n\n[^1]: x\n"; }, "fn:1"},
        RunCase{"Quotes", [] { return repeat("\"'", kLevels); }, "&ldquo;"},
        RunCase{"WideTable", [] { return repeat("|a", 5000) + "\n" + repeat("|-", 5000) + "\n" + repeat("|b", 5000); },
                "<td>b</td>"},
        RunCase{"NulBytes", [] { return std::string(1000, '\0') + "x"; }, "\xEF\xBF\xBD"},
        RunCase{"InvalidUtf8", [] { return repeat("\xC3\x28\xFF\xFE", 10000) + "\n# \xE2\x82\n"; }, "<h1 id="}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
