// Typographic punctuation on text runs: entities, the context at the edges of a run, and the quote
// state that carries over from run to run.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "handlers/markdown/smart_punctuation.h"

namespace {

using brevant::markdown::SmartPunctuation;

std::string smarten(std::string_view text, char before = 0, char after = 0) {
  SmartPunctuation smart;
  std::string out;
  smart.appendText(out, text, before, after);
  return out;
}

struct SmartCase {
  std::string text;
  std::string html;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const SmartCase& c, std::ostream* os) { *os << c.text; }

class SmartText : public ::testing::TestWithParam<SmartCase> {};

TEST_P(SmartText, Substitutes) { EXPECT_EQ(smarten(GetParam().text), GetParam().html) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SmartText,
    ::testing::Values(
        SmartCase{"plain words", "plain words"},
        SmartCase{"a < b & c > \"d\"", "a &lt; b &amp; c &gt; &ldquo;d&rdquo;"},
        SmartCase{"Tom & \"Jerry\"", "Tom &amp; &ldquo;Jerry&rdquo;"},
        SmartCase{"it's, I'm, we're, they'll, I've, I'd", "it&rsquo;s, I&rsquo;m, we&rsquo;re, they&rsquo;ll, I&rsquo;ve, I&rsquo;d"},
        SmartCase{"'quoted' and ''double''", "&lsquo;quoted&rsquo; and &ldquo;double&rdquo;"},
        SmartCase{"``tex quotes''", "&ldquo;tex quotes&rdquo;"},
        SmartCase{"single ` backtick", "single ` backtick"},
        SmartCase{"(c)(C)(r)(R)(tm)(TM)(t)(x)", "&copy;&copy;&reg;&reg;&trade;&trade;(t)(x)"},
        SmartCase{"a-b a--b a---b a----b", "a-b a&ndash;b a&mdash;b a&mdash;-b"},
        SmartCase{"wait... what. . . ok..", "wait&hellip; what&hellip; ok.."},
        SmartCase{"1/2 3/4 12/100 1/2/3 0/1 a1/2 1/2a", "<sup>1</sup>&frasl;<sub>2</sub> <sup>3</sup>&frasl;<sub>4</sub> "
                                                   "<sup>12</sup>&frasl;<sub>100</sub> 1/2/3 0/1 a1/2 1/2a"},
        SmartCase{"(1/2), 1/2.", "(<sup>1</sup>&frasl;<sub>2</sub>), <sup>1</sup>&frasl;<sub>2</sub>."},
        SmartCase{"on 1/23/2005", "on 1/23/2005"},
        SmartCase{"1\xE2\x81\x84" "2 x", "<sup>1</sup>&frasl;<sub>2</sub> x"},
        SmartCase{"&1/2", "&amp;<sup>1</sup>&frasl;<sub>2</sub>"}));

TEST(SmartPunctuation, EdgesOfARunDecideQuotes) {
  // A quote at the very start of a run after a line break opens; at the end before one it closes.
  EXPECT_EQ(smarten("\"a", '\n'), "&ldquo;a");
  EXPECT_EQ(smarten("a\"", 0, '\n'), "a&rdquo;");
  // With markup on both sides there is no context: the quote toggles.
  SmartPunctuation smart;
  std::string out;
  smart.appendText(out, "\"");
  smart.appendText(out, "x");
  smart.appendText(out, "\"");
  EXPECT_EQ(out, "&ldquo;x&rdquo;");
}

TEST(SmartPunctuation, OpenQuotesCarryAcrossRuns) {
  SmartPunctuation smart;
  std::string out;
  smart.appendText(out, "'");  // no context: toggles open
  smart.appendText(out, " then '", 0, 0);
  EXPECT_EQ(out, "&lsquo; then &lsquo;");
}

}  // namespace
