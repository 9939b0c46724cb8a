// The Markdown converter: each extension and HTML option, checked on whole small documents.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "handlers/markdown/markdown_converter.h"

namespace {

using brevant::markdown::markdownToHtml;

// One document and the whole HTML it must give. Nothing is trimmed or normalised before the
// comparison, so line ends between and after the blocks are part of the expectation.
struct ConversionCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and use only
  // characters that GoogleTest accepts there. Different suites may share a name, as both
  // InsideAQuote cases do.
  std::string name;
  // May hold zero bytes and invalid UTF-8. A document with a zero byte has to be put together as a
  // std::string, as InvalidUtf8AndNul does, because a plain literal would be cut off there.
  std::string markdown;
  std::string html;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Shared by all the suites below. The suite's prefix keeps their tests apart, as in
// Emphasis/Conversion.WritesTheExpectedHtml/BetweenWords, and lets one group be run with a filter.
class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, WritesTheExpectedHtml) {
  // The source is streamed into the message because PrintTo gives only the case's name. Each test
  // makes one conversion, so nothing may carry over from an earlier one: several cases expect the
  // same unnumbered heading id, such as "h" or "a".
  EXPECT_EQ(markdownToHtml(GetParam().markdown), GetParam().html) << GetParam().markdown;
}

// Without this generator GoogleTest would number the cases, and adding one in the middle would
// rename those after it.
std::string caseName(const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; }

// A star or underscore run must not touch a word on its outer side. In "x *y*z" the second star is
// followed by z, so it cannot close and both stars stay text; in "w*v* u" the first one follows w
// and cannot open. In "*~~both~~*" the stars touch only tildes and blanks, so the emphasis holds.
// Strikethrough takes exactly two tildes: one or three on each side are left as written.
INSTANTIATE_TEST_SUITE_P(
    Emphasis, Conversion,
    ::testing::Values(
        ConversionCase{"BetweenWords", "*a* and _b_ and **c**\n", "<p><em>a</em> and <em>b</em> and <strong>c</strong></p>\n"},
        ConversionCase{"NotInsideAWord", "a*b*c a_b_c a**b**c snake_case_name\n",
                       "<p>a*b*c a_b_c a**b**c snake_case_name</p>\n"},
        ConversionCase{"NotTouchingAWordOnOneSide", "x *y*z and w*v* u\n", "<p>x *y*z and w*v* u</p>\n"},
        ConversionCase{"Strikethrough", "~~gone~~ and *~~both~~*\n",
                       "<p><del>gone</del> and <em><del>both</del></em></p>\n"},
        ConversionCase{"SingleOrTripleTildeStays", "~one~ ~~~three~~~\n", "<p>~one~ ~~~three~~~</p>\n"},
        ConversionCase{"NoSuperscriptOrSubscript", "2^10^ and H~2~O\n", "<p>2^10^ and H~2~O</p>\n"}),
    caseName);

// An empty document gives an empty string, with no wrapper around it. Only the first word after a
// code fence names the language, so "go extra" gives language-go. A list that starts at 3 still
// gets a plain ol, and an empty line between items wraps their text in paragraphs. A backslash at
// a line end gives a br, while a bare line end stays a line end. The byte FF passes through
// unchanged, but a zero byte becomes U+FFFD. That expected literal is split before "b" because b
// is a hex digit and would be read into the escape.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Conversion,
    ::testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"HeadingNeedsASpace", "#Tag\n\n# Title\n", "<p>#Tag</p>\n<h1 id=\"title\">Title</h1>\n"},
        ConversionCase{"Table", "| a | b | c |\n|:--|--:|:-:|\n| 1 | 2 | 3 |\n",
                       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
                       "<th align=\"center\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
                       "<td align=\"right\">2</td>\n<td align=\"center\">3</td>\n</tr>\n</tbody>\n</table>\n"},
        ConversionCase{"TableWithoutBody", "| a |\n|---|\n",
                       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
        ConversionCase{"FencedCodeWithLanguage", "```go extra\nx := \"1/2\" -- (c)\n```\n",
                       "<pre><code class=\"language-go\">x := &quot;1/2&quot; -- (c)\n</code></pre>\n"},
        ConversionCase{"TildeFence", "~~~\n<b>\n~~~\n", "<pre><code>&lt;b&gt;\n</code></pre>\n"},
        ConversionCase{"ThematicBreakAndBreaks", "a\\\nb\nc\n\n---\n",
                       "<p>a<br>\nb\nc</p>\n<hr>\n"},
        ConversionCase{"OrderedListIgnoresStart", "3. a\n4. b\n", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
        ConversionCase{"LooseList", "- a\n\n- b\n", "<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>\n"},
        ConversionCase{"BlockQuote", "> quoted\n", "<blockquote>\n<p>quoted</p>\n</blockquote>\n"},
        ConversionCase{"HtmlPassesThrough", "<div class=\"x\">\n*raw* -- \"q\"\n</div>\n\n<span title=\"t\">s</span>\n",
                       "<div class=\"x\">\n*raw* -- \"q\"\n</div>\n<p><span title=\"t\">s</span></p>\n"},
        ConversionCase{"InvalidUtf8AndNul", std::string("a\xff") + '\0' + "b\n",
                       "<p>a\xFF\xEF\xBF\xBD" "b</p>\n"}),
    caseName);

// A list needs an empty line before it: without one, its marker lines go on the paragraph. Other
// blocks still end a paragraph, and lists inside list items still nest.
INSTANTIATE_TEST_SUITE_P(
    ListsAfterParagraphs, Conversion,
    ::testing::Values(
        ConversionCase{"BulletLineJoinsTheParagraph", "Some text\n- not an item\n", "<p>Some text\n- not an item</p>\n"},
        ConversionCase{"NumberedLineJoinsTheParagraph", "Some text\n1. not an item\n",
                       "<p>Some text\n1. not an item</p>\n"},
        ConversionCase{"EveryMarkerAndLazyLine", "Text\n* a\nmore\n+ b\n   - c\n1) d\n",
                       "<p>Text\n* a\nmore\n+ b\n- c\n1) d</p>\n"},
        ConversionCase{"MarkerLinesOfEveryDepth", "Text\n- a\n  - b\n    1. c\n", "<p>Text\n- a\n- b\n1. c</p>\n"},
        ConversionCase{"InsideAQuote", "> Text\n> - x\n", "<blockquote>\n<p>Text\n- x</p>\n</blockquote>\n"},
        ConversionCase{"CarriageReturnLineEnds", "Text\r\n- x\r\n", "<p>Text\n- x</p>\n"},
        ConversionCase{"JoinedLinesKeepTheirPunctuation", "Text\n- a -- \"b\"\n",
                       "<p>Text\n- a &ndash; &ldquo;b&rdquo;</p>\n"},
        ConversionCase{"EmptyLineStartsAList", "Text\n\n- a\n- b\n", "<p>Text</p>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        ConversionCase{"ListAfterTheJoinedLines", "Text\n- a\n\n- b\n", "<p>Text\n- a</p>\n<ul>\n<li>b</li>\n</ul>\n"},
        ConversionCase{"HeadingAmongMarkerLinesEndsTheParagraph", "Text\n- a\n  # H\n- b\n",
                       "<p>Text\n- a</p>\n<h1 id=\"h\">H</h1>\n<ul>\n<li>b</li>\n</ul>\n"},
        ConversionCase{"QuoteAmongMarkerLinesHoldsItsOwnList", "Text\n- a\n  > - q\n",
                       "<p>Text\n- a</p>\n<blockquote>\n<ul>\n<li>q</li>\n</ul>\n</blockquote>\n"},
        ConversionCase{"NestedListsStillNest", "- a\n  - nested\n- b\n  text\n  1. deeper\n",
                       "<ul>\n<li>a\n<ul>\n<li>nested</li>\n</ul>\n</li>\n<li>b\ntext\n<ol>\n<li>deeper</li>\n</ol>\n</li>\n</ul>\n"},
        ConversionCase{"OtherBlocksStillEndAParagraph", "A\n# H\nB\n> q\n\nC\n```\nc\n```\nD\n***\n",
                       "<p>A</p>\n<h1 id=\"h\">H</h1>\n<p>B</p>\n<blockquote>\n<p>q</p>\n</blockquote>\n<p>C</p>\n"
                       "<pre><code>c\n</code></pre>\n<p>D</p>\n<hr>\n"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Links, Conversion,
    ::testing::Values(
        ConversionCase{"RelativeTargetsStay", "[a](/x.html) [b](#top) [c](./o.md) [d](../up.md) [e]() [f](/)\n",
                       "<p><a href=\"/x.html\">a</a> <a href=\"#top\">b</a> <a href=\"./o.md\">c</a> "
                       "<a href=\"../up.md\">d</a> <a href=\"\">e</a> <a href=\"/\">f</a></p>\n"},
        ConversionCase{"OtherTargetsOpenANewWindow", "[a](other.md) [b](//host/p) [c](https://x.org \"T\")\n",
                       "<p><a href=\"other.md\" target=\"_blank\">a</a> <a href=\"//host/p\" target=\"_blank\">b</a> "
                       "<a href=\"https://x.org\" target=\"_blank\" title=\"T\">c</a></p>\n"},
        ConversionCase{"AnySchemeKept", "[x](javascript:alert(1))\n",
                       "<p><a href=\"javascript:alert(1)\" target=\"_blank\">x</a></p>\n"},
        ConversionCase{"HrefEscaped", "[x](<a b&c'd>)\n", "<p><a href=\"a%20b&amp;c&#x27;d\" target=\"_blank\">x</a></p>\n"},
        ConversionCase{"Autolinks", "see https://example.com/a?b=1 or www.example.org, mail me@example.com\n",
                       "<p>see <a href=\"https://example.com/a?b=1\" target=\"_blank\">https://example.com/a?b=1</a> or "
                       "<a href=\"http://www.example.org\" target=\"_blank\">www.example.org</a>, mail "
                       "<a href=\"mailto:me@example.com\" target=\"_blank\">me@example.com</a></p>\n"},
        ConversionCase{"Image", "![An *image*](pic.png \"Title\") ![b](/b.png)\n",
                       "<p><img src=\"pic.png\" alt=\"An image\" title=\"Title\" /> <img src=\"/b.png\" alt=\"b\" /></p>\n"}),
    caseName);

// A fraction needs a numerator other than zero, no letter before it and no second slash after it:
// 10/20 is converted, while 0/5, x1/2 and 1/23/2005 stay. Three hyphens give an em dash, two an en
// dash, and one is left alone. An apostrophe inside a word, as in "o'clock", becomes a right
// single quote, and two backticks closed by two apostrophes count as double quotes. Code, HTML
// attributes and math must come out without any of this; code only has its quotes escaped.
INSTANTIATE_TEST_SUITE_P(
    SmartPunctuation, Conversion,
    ::testing::Values(
        ConversionCase{"FractionDashEllipsis", "1/2 cup -- hot...\n",
                       "<p><sup>1</sup>&frasl;<sub>2</sub> cup &ndash; hot&hellip;</p>\n"},
        ConversionCase{"DatesAreNoFractions", "1/23/2005 and 10/20 and 0/5 and x1/2\n",
                       "<p>1/23/2005 and <sup>10</sup>&frasl;<sub>20</sub> and 0/5 and x1/2</p>\n"},
        ConversionCase{"SymbolsInAnyCase", "(c) (C) (r) (R) (tm) (TM) (Tm)\n",
                       "<p>&copy; &copy; &reg; &reg; &trade; &trade; &trade;</p>\n"},
        ConversionCase{"DashesAndSpacedEllipsis", "a---b a--b a-b . . .\n",
                       "<p>a&mdash;b a&ndash;b a-b &hellip;</p>\n"},
        ConversionCase{"Quotes", "\"Hello,\" she said. 'It's 5 o'clock,' ``really''.\n",
                       "<p>&ldquo;Hello,&rdquo; she said. &lsquo;It&rsquo;s 5 o&rsquo;clock,&rsquo; "
                       "&ldquo;really&rdquo;.</p>\n"},
        ConversionCase{"NeverInCode", "`1/2 -- (c) \"q\"...`\n", "<p><code>1/2 -- (c) &quot;q&quot;...</code></p>\n"},
        ConversionCase{"NeverInHtmlOrMath", "<b title=\"a--b\">x</b> $1/2--$\n",
                       "<p><b title=\"a--b\">x</b> <span class=\"math inline\">\\(1/2--\\)</span></p>\n"}),
    caseName);

// An automatic id is the lower-cased text with each run of other characters turned into one dash
// and none left at the end: "Hello, World! 2" gives hello-world-2. A link adds its text but not
// its target. With no letter or digit the id is "empty", and the next such heading gets empty-1.
// An explicit {#id} counts only at the end of a heading written with "#"; elsewhere it is plain
// text and feeds the automatic id. A taken id gets a number even when explicit: after "# A", {#a}
// becomes a-1, so {#a-1} becomes a-1-1.
INSTANTIATE_TEST_SUITE_P(
    Headings, Conversion,
    ::testing::Values(
        ConversionCase{"AutomaticId", "## Hello, World! 2\n", "<h2 id=\"hello-world-2\">Hello, World! 2</h2>\n"},
        ConversionCase{"AutomaticIdFromTextNotMarkup", "# The *big* `std::map` [guide](x.html)\n",
                       "<h1 id=\"the-big-std-map-guide\">The <em>big</em> <code>std::map</code> "
                       "<a href=\"x.html\" target=\"_blank\">guide</a></h1>\n"},
        ConversionCase{"UnicodeLettersLowerCased", "# Über Größe 世界\n",
                       "<h1 id=\"über-größe-世界\">Über Größe 世界</h1>\n"},
        ConversionCase{"NoLetters", "# ***\n\n# !!\n", "<h1 id=\"empty\">***</h1>\n"
                                                      "<h1 id=\"empty-1\">!!</h1>\n"},
        ConversionCase{"ExplicitId", "# Intro {#start}\n", "<h1 id=\"start\">Intro</h1>\n"},
        ConversionCase{"ExplicitIdOnly", "## {#only}\n", "<h2 id=\"only\"></h2>\n"},
        ConversionCase{"ExplicitIdNotAtTheEnd", "# A {#x} b\n", "<h1 id=\"a-x-b\">A {#x} b</h1>\n"},
        ConversionCase{"UnderlinedHeadingGetsAutomaticId", "Plain {#no}\n====\n",
                       "<h1 id=\"plain-no\">Plain {#no}</h1>\n"},
        ConversionCase{"RepeatedTextsAreNumbered", "# A\n# A\n# A\n",
                       "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-2\">A</h1>\n"},
        ConversionCase{"ExplicitIdsAvoidTakenOnes", "# A\n# B {#a}\n# C {#a-1}\n",
                       "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">B</h1>\n<h1 id=\"a-1-1\">C</h1>\n"}),
    caseName);

// Only the last paragraph line before the colon is the term, so in "Intro\nTerm\n: def" the first
// line stays a paragraph of its own. The colon needs a blank after it and a term before it;
// otherwise the line is ordinary text. A following line without a marker continues the definition.
// Lists separated only by an empty line end up in one dl, and an empty line between term and
// definition makes the definition loose, which wraps its text in a paragraph.
INSTANTIATE_TEST_SUITE_P(
    DefinitionLists, Conversion,
    ::testing::Values(
        ConversionCase{"TermAndDefinitions", "Term\n: one\n:   two\n",
                       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd>two</dd>\n</dl>\n"},
        ConversionCase{"ContinuationAndLeadingText", "Intro\nTerm\n: def\nmore *x*\n",
                       "<p>Intro</p>\n<dl>\n<dt>Term</dt>\n<dd>def\nmore <em>x</em></dd>\n</dl>\n"},
        ConversionCase{"ListsInARowJoin", "A\n: a\n\nB\n: b\n\nText\n",
                       "<dl>\n<dt>A</dt>\n<dd>a</dd>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n<p>Text</p>\n"},
        ConversionCase{"LooseDefinitions", "Term 1\n\n: Def a\n\n: Def b\n\nTerm 2\n\n: Def c\n",
                       "<dl>\n<dt>Term 1</dt>\n<dd><p>Def a</p></dd>\n<dd><p>Def b</p></dd>\n<dt>Term 2</dt>\n"
                       "<dd><p>Def c</p></dd>\n</dl>\n"},
        ConversionCase{"ColonNeedsABlank", "Term\n:def\n", "<p>Term\n:def</p>\n"},
        ConversionCase{"NoTermNoList", ": alone\n", "<p>: alone</p>\n"},
        ConversionCase{"InsideAQuote", "> T\n> : d\n", "<blockquote>\n<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n</blockquote>\n"}),
    caseName);

// Between dollars nothing is parsed and characters are only escaped for HTML, so "*b*" keeps its
// stars while "<x>" turns into entities. One dollar on each side gives \( \), two give \[ \]. A
// block that opens a paragraph gets a paragraph to itself, and text after its closing dollars
// starts another: "$$x$$ and *y*" gives two. In the middle of a sentence, display math stays in
// the line. Without a closing mark the dollars are text and normal parsing goes on, so the
// emphasis in "$$\na *b*" still works.
INSTANTIATE_TEST_SUITE_P(
    Math, Conversion,
    ::testing::Values(
        ConversionCase{"InlineNotParsed", "$a_1 *b* c_2 \\\\ <x>$\n",
                       "<p><span class=\"math inline\">\\(a_1 *b* c_2 \\\\ &lt;x&gt;\\)</span></p>\n"},
        ConversionCase{"UnclosedDollarStays", "costs $5\n", "<p>costs $5</p>\n"},
        ConversionCase{"Block", "$$\n\\int_0^1 f(x)\\,dx \\\\\na_1 *b*\n$$\n",
                       "<p><span class=\"math display\">\\[\n\\int_0^1 f(x)\\,dx \\\\\na_1 *b*\n\\]</span></p>\n"},
        ConversionCase{"BlockOnOneLine", "$$E=mc^2$$\n", "<p><span class=\"math display\">\\[E=mc^2\\]</span></p>\n"},
        ConversionCase{"TextAfterTheBlockIsKept", "$$x$$ and *y*\n",
                       "<p><span class=\"math display\">\\[x\\]</span></p>\n<p>and <em>y</em></p>\n"},
        ConversionCase{"UnclosedBlockIsText", "$$\na *b*\n", "<p>$$\na <em>b</em></p>\n"},
        ConversionCase{"DisplayInsideAParagraph", "Sum $$x^2$$ here\n",
                       "<p>Sum <span class=\"math display\">\\[x^2\\]</span> here</p>\n"},
        ConversionCase{"InATableCell", "| m |\n|---|\n| $x<1$ |\n",
                       "<table>\n<thead>\n<tr>\n<th>m</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
                       "<td><span class=\"math inline\">\\(x&lt;1\\)</span></td>\n</tr>\n</tbody>\n</table>\n"},
        ConversionCase{"NotInCode", "`$x$`\n\n```\n$$\n```\n",
                       "<p><code>$x$</code></p>\n<pre><code>$$\n</code></pre>\n"}),
    caseName);

// Numbers follow the first citation in the source, not the order of definitions, and a citation
// inside a definition counts where it is written: in "[^a]: Note citing[^b]", b gets 1 ahead of
// the c and a cited later. Labels match without regard to case, and ids use the definition's
// spelling, with dots and underscores as dashes: Big.note_2 gives Big-note-2. The first of equal
// definitions wins, and uncited ones are dropped. An unknown label stays text and must not disturb
// the quotes, fractions, links or heading ids around it.
INSTANTIATE_TEST_SUITE_P(
    Footnotes, Conversion,
    ::testing::Values(
        ConversionCase{"ListAtTheEnd", "A[^1] and B[^note].\n\n[^note]: Second.\n[^1]: First *one*.\n\nEnd.\n",
                       "<p>A<sup class=\"footnote-ref\" id=\"fnref:1\"><a href=\"#fn:1\">1</a></sup> and "
                       "B<sup class=\"footnote-ref\" id=\"fnref:note\"><a href=\"#fn:note\">2</a></sup>.</p>\n"
                       "<p>End.</p>\n<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n"
                       "<li id=\"fn:1\">First <em>one</em>.</li>\n<li id=\"fn:note\">Second.</li>\n</ol>\n\n</div>\n"},
        ConversionCase{"SeveralParagraphs", "X[^Big.note_2]\n\n[^Big.note_2]: One\n\n    Two\n",
                       "<p>X<sup class=\"footnote-ref\" id=\"fnref:Big-note-2\"><a href=\"#fn:Big-note-2\">1</a></sup></p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n<li id=\"fn:Big-note-2\"><p>One</p>\n<p>Two</p></li>\n"
                       "</ol>\n\n</div>\n"},
        ConversionCase{"UnusedDefinitionDropped", "Text\n\n[^x]: never cited\n", "<p>Text</p>\n"},
        // Labels, numbering and placement as the parser's own footnote pass gives them.
        ConversionCase{"NumberedByFirstCitationWithFoldedLabels",
                       "[^b]: Bee.\n\n[^A]: Ay.\n\nFirst[^b], then[^a] and[^B] again.\n",
                       "<p>First<sup class=\"footnote-ref\" id=\"fnref:b\"><a href=\"#fn:b\">1</a></sup>, then"
                       "<sup class=\"footnote-ref\" id=\"fnref:A\"><a href=\"#fn:A\">2</a></sup> and"
                       "<sup class=\"footnote-ref\" id=\"fnref:b\"><a href=\"#fn:b\">1</a></sup> again.</p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n<li id=\"fn:b\">Bee.</li>\n"
                       "<li id=\"fn:A\">Ay.</li>\n</ol>\n\n</div>\n"},
        ConversionCase{"FirstOfEqualLabelsCounts", "X[^d]\n\n[^d]: one\n\n[^D]: two\n",
                       "<p>X<sup class=\"footnote-ref\" id=\"fnref:d\"><a href=\"#fn:d\">1</a></sup></p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n<li id=\"fn:d\">one</li>\n</ol>\n\n</div>\n"},
        ConversionCase{"CitationInsideADefinitionCountsWhereWritten",
                       "[^a]: Note citing[^b].\n\nText[^c] and[^a].\n\n[^c]: See.\n\n[^b]: Bee.\n",
                       "<p>Text<sup class=\"footnote-ref\" id=\"fnref:c\"><a href=\"#fn:c\">2</a></sup> and"
                       "<sup class=\"footnote-ref\" id=\"fnref:a\"><a href=\"#fn:a\">3</a></sup>.</p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n<li id=\"fn:b\">Bee.</li>\n"
                       "<li id=\"fn:c\">See.</li>\n<li id=\"fn:a\">Note citing"
                       "<sup class=\"footnote-ref\" id=\"fnref:b\"><a href=\"#fn:b\">1</a></sup>.</li>\n</ol>\n\n"
                       "</div>\n"},
        ConversionCase{"DefinitionInsideADefinition", "[^x]: [^y]: nested\n\n[^y] and [^x]\n",
                       "<p><sup class=\"footnote-ref\" id=\"fnref:y\"><a href=\"#fn:y\">1</a></sup> and "
                       "<sup class=\"footnote-ref\" id=\"fnref:x\"><a href=\"#fn:x\">2</a></sup></p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n<li id=\"fn:y\">nested</li>\n"
                       "<li id=\"fn:x\"></li>\n</ol>\n\n</div>\n"},
        ConversionCase{"UnknownLabelIsTextAmongItsNeighbours",
                       "\"Say[^none]\" -- it's 1/2[^none] or a@b.example[^none].\n",
                       "<p>&ldquo;Say[^none]&rdquo; &ndash; it&rsquo;s "
                       "<sup>1</sup>&frasl;<sub>2</sub>[^none] or "
                       "<a href=\"mailto:a@b.example\" target=\"_blank\">a@b.example</a>[^none].</p>\n"},
        ConversionCase{"UnknownLabelInAHeadingWithAnId",
                       "# Head [^none] {#top}\n\n# A{#b} [^none] {#c}\n\n## Two[^none]\n",
                       "<h1 id=\"top\">Head [^none]</h1>\n<h1 id=\"a-b-none-c\">A{#b} [^none] {#c}</h1>\n"
                       "<h2 id=\"two-none\">Two[^none]</h2>\n"},
        ConversionCase{"InsideAnImageDescription", "![alt[^n] [^none]](i.png)\n\n[^n]: N.\n",
                       "<p><img src=\"i.png\" alt=\"alt1 [^none]\" /></p>\n<div class=\"footnotes\">\n\n<hr>\n\n"
                       "<ol>\n<li id=\"fn:n\">N.</li>\n</ol>\n\n</div>\n"},
        ConversionCase{"NoLineEndAtTheEnd", "End[^e]\n\n[^e]: last line without line end",
                       "<p>End<sup class=\"footnote-ref\" id=\"fnref:e\"><a href=\"#fn:e\">1</a></sup></p>\n"
                       "<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n"
                       "<li id=\"fn:e\">last line without line end</li>\n</ol>\n\n</div>\n"},
        ConversionCase{"InADefinitionListTerm", "Term[^t]\n: def\n\n[^t]: Note.\n",
                       "<dl>\n<dt>Term"
                       "<sup class=\"footnote-ref\" id=\"fnref:t\"><a href=\"#fn:t\">1</a></sup></dt>\n"
                       "<dd>def</dd>\n</dl>\n<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n"
                       "<li id=\"fn:t\">Note.</li>\n</ol>\n\n</div>\n"}),
    caseName);

}  // namespace
