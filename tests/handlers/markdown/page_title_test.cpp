// The page title taken from the raw document text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "handlers/markdown/page_title.h"

namespace {

// The title is compared byte for byte. An empty one stands both for a document in which no line
// qualifies and for one whose marker has no text after it.
struct TitleCase {
  // Becomes part of the test's name through the lambda below, so it must be unique and hold just
  // letters, digits or underscores.
  std::string name;
  std::string document;
  std::string title;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class PageTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PageTitle, IsTheFirstQualifyingLine) {
  EXPECT_EQ(brevant::extractTitle(GetParam().document), GetParam().title);
}

// Whitespace around the whole line goes, Unicode spaces included, but after the marker a single
// space is taken: "#   Spaced" gives "  Spaced". A byte order mark is not whitespace here, so it
// hides the marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTitle,
    ::testing::Values(
        TitleCase{"FirstLine", "# Introduction\ntext\n", "Introduction"},
        TitleCase{"NoTitleLine", "text\n## Sub\n#tag\n", ""},
        TitleCase{"Empty", "", ""},
        TitleCase{"LevelTwoSkipped", "## Part\ntext\n# Main\n", "Main"},
        TitleCase{"CodeBlocksNotKnown", "```\n# comment\n```\n# Real\n", "comment"},
        TitleCase{"InnerSpacesKept", "#   Spaced\n", "  Spaced"},
        TitleCase{"OnlyMarker", "#\n# \n", ""},
        TitleCase{"NotEscaped", "# Fish & Chips <2024>\n", "Fish & Chips <2024>"},
        TitleCase{"ExplicitIdKept", "# Intro {#start}\n", "Intro {#start}"},
        TitleCase{"ByteOrderMarkBlocks", "\xEF\xBB\xBF# Title\n", ""},
        TitleCase{"CarriageReturnTrimmed", "# Windows\r\nnext\r\n", "Windows"},
        TitleCase{"LoneCarriageReturnIsNoLineEnd", "x\r# Not\n", ""},
        TitleCase{"IndentedAndUnicodeSpaces", "\xE2\x80\x83\xC2\xA0  # Spaced out \xE3\x80\x80\t\n", "Spaced out"},
        TitleCase{"LastLineWithoutFeed", "text\n# Last", "Last"},
        TitleCase{"InvalidUtf8Kept", "# caf\xE9\n", "caf\xE9"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

}  // namespace
