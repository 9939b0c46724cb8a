// serveMarkdown against a real folder: the page template byte for byte, the title rule, the log line,
// and the not-found answer for documents that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "handlers/markdown/markdown_page.h"
#include "support/fake_response_writer.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// Standard error redirected into a file while the object lives.
class LogCapture {
 public:
  LogCapture() {
    // Anything still buffered must reach the real standard error before the descriptor changes, or
    // it would land in the captured log.
    std::fflush(stderr);
    // Keeps the original stream open under another number so the destructor can put it back.
    // Descriptor 2 belongs to the whole process, so output from any other code is captured too
    // while the object lives.
    saved_ = ::dup(2);
    int fd = ::open(dir_.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Runs before dir_ is destroyed, so standard error no longer points into the folder when the
  // folder's owner goes away.
  ~LogCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  // Reads the file by its path, so it works while the redirection is still on.
  std::string text() const { return testing_support::readFile(dir_.file("log")); }

 private:
  // Built before the constructor's body runs, which already needs the folder for its log file.
  TempDir dir_;
  int saved_;
};

// Holds copies of everything a test checks, because the writer and the log are gone once serve
// returns.
struct Served {
  int status;
  std::string contentType;
  std::string body;
  std::string log;
  size_t headerCount;
};

Served serve(const TempDir& site, const std::string& path) {
  FakeResponseWriter w;
  http::Request r = testing_support::makeRequest("GET", path);
  brevant::Config config;
  config.BaseDir = site.path();
  // Created last, so the log covers the handler's call and not the preparation before it.
  LogCapture log;
  brevant::serveMarkdown(w, r, path, config);
  // The log is read while this list is being filled, before LogCapture's destructor runs.
  return {w.code(), w.sentHeaders().get("Content-Type"), w.body(), log.text(), w.sentHeaders().fields().size()};
}

// Has to follow every change to the template, blanks included. The empty line before the footer
// comes from two line ends, the one that closes the converted HTML and one from the template.
// Nothing follows the closing html tag.
constexpr const char* kExpectedPage =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "    <meta charset=\"utf-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "    <title>Fish & Chips <2024> - Velantra</title>\n"
    "    <style>\n"
    "        body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, sans-serif; line-height: 1.6; "
    "max-width: 900px; margin: 0 auto; padding: 20px; color: #333; background: #fff; }\n"
    "        h1, h2, h3 { color: #2c3e50; }\n"
    "        h1 { border-bottom: 2px solid #3498db; padding-bottom: 10px; }\n"
    "        h2 { border-bottom: 1px solid #eaecef; padding-bottom: 5px; }\n"
    "        pre { background: #f6f8fa; padding: 16px; border-radius: 6px; overflow-x: auto; border: 1px solid #e1e4e8; }\n"
    "        code { font-family: \"SF Mono\", Monaco, Consolas, monospace; font-size: 0.9em; background: #f6f8fa; "
    "padding: 0.2em 0.4em; border-radius: 3px; }\n"
    "        blockquote { border-left: 4px solid #dfe2e5; margin: 0; padding: 0 1em; color: #6a737d; }\n"
    "        table { border-collapse: collapse; width: 100%; margin: 1em 0; }\n"
    "        th, td { border: 1px solid #dfe2e5; padding: 8px 13px; }\n"
    "        th { background: #f6f8fa; }\n"
    "        img { max-width: 100%; }\n"
    "        .footer { margin-top: 40px; padding-top: 20px; border-top: 1px solid #eaecef; color: #6a737d; "
    "font-size: 0.9em; text-align: center; }\n"
    "    </style>\n"
    "</head>\n"
    "<body>\n"
    "<h1 id=\"fish-chips-2024\">Fish &amp; Chips &lt;2024&gt;</h1>\n"
    "<p>Some <em>text</em>.</p>\n"
    "\n"
    "    <div class=\"footer\">\n"
    "        <p>Velantra - Markdown: intro.md</p>\n"
    "    </div>\n"
    "</body>\n"
    "</html>";

TEST(ServeMarkdown, FillsThePageTemplate) {
  TempDir site;
  site.write("notes/intro.md", "# Fish & Chips <2024>\n\nSome *text*.\n");
  Served s = serve(site, "/notes/intro.md");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.contentType, "text/html; charset=utf-8");
  // Content-Type is the only header the handler may set.
  EXPECT_EQ(s.headerCount, 1u);
  EXPECT_EQ(s.body, kExpectedPage);
  // Searched for rather than compared whole, since other output may share the captured stream.
  EXPECT_NE(s.log.find("[MD] /notes/intro.md\n"), std::string::npos) << s.log;
}

struct TitleCase {
  std::string name;
  std::string path;
  std::string document;
  std::string titleLine;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class PageTitleLine : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PageTitleLine, Reads) {
  const TitleCase& c = GetParam();
  TempDir site;
  // Dropping the leading slash turns the request path into a name relative to the site folder.
  site.write(c.path.substr(1), c.document);
  Served s = serve(site, c.path);
  EXPECT_EQ(s.status, 200);
  // The line ends and the indent on both sides make the whole title line match, not just a part of
  // it. On failure the first 300 characters are enough to show the title.
  EXPECT_NE(s.body.find("\n    " + c.titleLine + "\n"), std::string::npos) << s.body.substr(0, 300);
}

// The title comes from the heading line as written, so "{#start}" stays although it is no part of
// the heading's HTML. Without a heading it is the file's name, even when that is only ".md". The
// "100% {}" case shows that characters with a meaning in format strings come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTitleLine,
    ::testing::Values(
        TitleCase{"FromTheHeading", "/a/intro.md", "# Introduction\n", "<title>Introduction - Velantra</title>"},
        TitleCase{"FileNameWithoutHeading", "/a/intro.md", "no heading\n", "<title>intro.md - Velantra</title>"},
        TitleCase{"ExplicitIdStaysInTitle", "/x.md", "# Intro {#start}\n", "<title>Intro {#start} - Velantra</title>"},
        TitleCase{"EmptyDocument", "/empty.md", "", "<title>empty.md - Velantra</title>"},
        TitleCase{"PercentAndBracesAsThey", "/p.md", "# 100% {}\n", "<title>100% {} - Velantra</title>"},
        TitleCase{"DotMdAlone", "/.md", "text\n", "<title>.md - Velantra</title>"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

TEST(ServeMarkdown, EmptyDocumentStillGetsThePage) {
  TempDir site;
  site.write("empty.md", "");
  Served s = serve(site, "/empty.md");
  // With no converted HTML, only the template's own two line ends stand between the body tag and
  // the footer.
  EXPECT_NE(s.body.find("<body>\n\n    <div class=\"footer\">"), std::string::npos);
  EXPECT_TRUE(s.body.ends_with("</html>"));
}

struct UnreadableCase {
  std::string name;
  std::string path;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class Unreadable : public ::testing::TestWithParam<UnreadableCase> {};

// Whatever makes the document unreadable, the answer is the not-found page for the cleaned path,
// logged after the [MD] line.
TEST_P(Unreadable, GetsTheNotFoundAnswer) {
  TempDir site;
  site.mkdir("folder.md");
  // Serves as the parent in "/file.txt/x.md", a path that cannot be resolved because a plain file
  // stands where a folder is needed.
  site.write("file.txt", "x");
  ::symlink(site.file("nowhere.md").c_str(), site.file("dangling.md").c_str());
  ::mkfifo(site.file("pipe.md").c_str(), 0644);
  const std::string& path = GetParam().path;
  Served s = serve(site, path);
  EXPECT_EQ(s.status, 404);
  EXPECT_EQ(s.body, "404 Not Found: " + path + "\n");
  size_t md = s.log.find("[MD] " + path + "\n");
  size_t notFound = s.log.find("[404] " + path + "\n");
  // Both positions are checked before the order, because a missing [404] line would give npos,
  // which is larger than any position and would satisfy the comparison below.
  EXPECT_NE(md, std::string::npos) << s.log;
  EXPECT_NE(notFound, std::string::npos) << s.log;
  EXPECT_LT(md, notFound);
}

// NamedPipe also guards against hanging: a blocking open of a pipe for reading waits for a writer,
// and this test never provides one.
INSTANTIATE_TEST_SUITE_P(Cases, Unreadable,
                         ::testing::Values(UnreadableCase{"Missing", "/nothing.md"},
                                           UnreadableCase{"Directory", "/folder.md"},
                                           UnreadableCase{"DanglingLink", "/dangling.md"},
                                           UnreadableCase{"NamedPipe", "/pipe.md"},
                                           UnreadableCase{"BelowAFile", "/file.txt/x.md"}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A 404.html in the site's root replaces the built-in text, and it is sent with status 200 rather
// than 404.
TEST(ServeMarkdown, SitesOwnNotFoundPageIsUsed) {
  TempDir site;
  site.write("404.html", "custom page\n");
  Served s = serve(site, "/missing.md");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "custom page\n");
}

TEST(ServeMarkdown, FollowsSymbolicLinksToDocuments) {
  TempDir site;
  site.write("real.md", "# Linked\n");
  ::symlink(site.file("real.md").c_str(), site.file("alias.md").c_str());
  Served s = serve(site, "/alias.md");
  EXPECT_EQ(s.status, 200);
  EXPECT_NE(s.body.find("<title>Linked - Velantra</title>"), std::string::npos);
  // The footer names the file as requested, while the title comes from the document the link leads
  // to.
  EXPECT_NE(s.body.find("Markdown: alias.md</p>"), std::string::npos);
}

}  // namespace
