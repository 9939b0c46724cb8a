// The not-found chain: the base page first, then a folium folder's page, then the plain answer.
#include <gtest/gtest.h>

#include "handlers/files/file_server.h"
#include "handlers/files/files_test_support.h"
#include "handlers/not_found.h"

namespace {

using files_test::configFor;
using files_test::request;
using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// The body tells which source answered: each page written for a case holds its own folder name,
// and the plain answer holds the path.
struct NotFoundCase {
  std::string name;
  // An empty list leaves just the plain answer.
  std::vector<std::string> pages;  // which 404.html files exist ("" = base, else a folder)
  std::string path;                // the path passed to pageNotFound
  // A custom page goes out with 200; 404 appears only with the plain text answer.
  int status;
  std::string body;
};

class NotFoundChain : public ::testing::TestWithParam<NotFoundCase> {};

// The same path is used for the request URL and for the path argument, so these cases cannot tell
// which of the two picks the page. The next test sets them apart.
TEST_P(NotFoundChain, ChoosesThePage) {
  const NotFoundCase& c = GetParam();
  TempDir dir;
  for (const std::string& folder : c.pages) {
    dir.write(folder.empty() ? "404.html" : folder + "/404.html", "page of [" + folder + "]\n");
  }
  FakeResponseWriter w;
  http::Request r = request("GET", c.path);
  // Capturing starts just before the call and ends before the checks, so the log text holds the
  // lines of this one call.
  files_test::StderrCapture log;
  brevant::pageNotFound(w, r, c.path, configFor(dir));
  std::string logged = log.text();
  log.restore();

  EXPECT_EQ(w.code(), c.status);
  EXPECT_EQ(w.body(), c.body);
  // The log line is expected even when a custom page is sent with 200, so the log still shows the
  // miss.
  EXPECT_NE(logged.find("[404] " + c.path + "\n"), std::string::npos) << logged;
  // The headers separate the two outcomes: a page read from disk carries its modification time,
  // while the generated text has none to give.
  if (c.status == 404) {
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(w.sentHeaders().has("Last-Modified"));
  } else {
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(w.sentHeaders().has("Last-Modified"));
  }
}

// The folder is the first path segment and counts if it starts with lowercase "fol":
// "/folguide/a/b.md" looks for folguide/404.html, not for one in folguide/a. "/fo" is too short to
// match, so its page is ignored although it exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotFoundChain,
    ::testing::Values(
        NotFoundCase{"BasePageForAnyPath", {""}, "/docs/x.html", 200, "page of []\n"},
        NotFoundCase{"BasePageBeatsFoliumPage", {"", "folguide"}, "/folguide/x.html", 200, "page of []\n"},
        NotFoundCase{"FoliumPageWhenNoBasePage", {"folguide"}, "/folguide/a/b.md", 200, "page of [folguide]\n"},
        NotFoundCase{"FoliumPageOnlyForItsPaths", {"folguide"}, "/docs/x.html", 404,
                     "404 Not Found: /docs/x.html\n"},
        NotFoundCase{"AnyFolPrefixCounts", {"follow"}, "/follow/x.html", 200, "page of [follow]\n"},
        NotFoundCase{"PrefixIsCaseSensitive", {"FOLGUIDE"}, "/FOLGUIDE/x.html", 404,
                     "404 Not Found: /FOLGUIDE/x.html\n"},
        NotFoundCase{"BareFolSegment", {"fol"}, "/fol", 200, "page of [fol]\n"},
        NotFoundCase{"ShortPathNeverFolium", {"fo"}, "/fo", 404, "404 Not Found: /fo\n"},
        NotFoundCase{"NoPageAtAll", {}, "/index.html", 404, "404 Not Found: /index.html\n"},
        NotFoundCase{"PathInsertedUnescaped", {}, "/<b>&\"x\"", 404, "404 Not Found: /<b>&\"x\"\n"}),
    [](const auto& info) { return info.param.name; });

// Once a page is chosen, file serving still looks at the request's own URL and headers, so the
// answer may be a redirect, an error or a partial body instead of the whole page.
TEST(NotFound, CustomPageGoesThroughFileServing) {
  TempDir dir;
  dir.write("404.html", "<p>gone</p>\n");
  brevant::Config config = configFor(dir);

  // The request's own URL ends in /index.html: file serving redirects to ./ before anything else.
  FakeResponseWriter redirect;
  // The query must survive the redirect: "?x=1" is appended to "./".
  http::Request r1 = request("GET", "/nothing/index.html?x=1");
  brevant::pageNotFound(redirect, r1, "/nothing/index.html", config);
  EXPECT_EQ(redirect.code(), 301);
  EXPECT_EQ(redirect.sentHeaders().get("Location"), "./?x=1");
  EXPECT_EQ(redirect.body(), "");

  // A ".." in the request's own URL path is refused even for the custom page.
  FakeResponseWriter dotdot;
  // The path argument is already clean here; the refusal comes from the raw URL in the request.
  http::Request r2 = request("GET", "/a/../missing");
  brevant::pageNotFound(dotdot, r2, "/missing", config);
  EXPECT_EQ(dotdot.code(), 400);
  EXPECT_EQ(dotdot.body(), "invalid URL path\n");

  // Conditionals apply: a date not earlier than the page's time gives 304.
  FakeResponseWriter first;
  http::Request r3 = request("GET", "/missing");
  brevant::pageNotFound(first, r3, "/missing", config);
  std::string lastModified = first.sentHeaders().get("Last-Modified");
  // Stops here if the header is missing, since an empty date would make the conditional request
  // below meaningless.
  ASSERT_FALSE(lastModified.empty());
  FakeResponseWriter cached;
  http::Request r4 = request("GET", "/missing", {{"If-Modified-Since", lastModified}});
  brevant::pageNotFound(cached, r4, "/missing", config);
  EXPECT_EQ(cached.code(), 304);
  EXPECT_EQ(cached.body(), "");

  // And ranges.
  FakeResponseWriter part;
  // Both ends count: in "<p>gone</p>" bytes 0 to 2 are the opening tag, so 3 to 6 are the four
  // letters of "gone".
  http::Request r5 = request("GET", "/missing", {{"Range", "bytes=3-6"}});
  brevant::pageNotFound(part, r5, "/missing", config);
  EXPECT_EQ(part.code(), 206);
  EXPECT_EQ(part.body(), "gone");
}

TEST(NotFound, CandidateThatIsADirectoryIsStillChosen) {
  // Any kind of entry counts; file serving then redirects the directory like any other.
  TempDir dir;
  dir.mkdir("404.html");
  FakeResponseWriter w;
  http::Request r = request("GET", "/missing");
  brevant::pageNotFound(w, r, "/missing", configFor(dir));
  EXPECT_EQ(w.code(), 301);
  // The target is relative and built from the requested name, not from 404.html, so "/missing"
  // leads to "missing/".
  EXPECT_EQ(w.sentHeaders().get("Location"), "missing/");
}

// A root folder with other files but no index gets no listing; the answer and the log name the
// index file that was looked for.
TEST(NotFound, RootWithoutIndexIsReportedAsIndexHtml) {
  TempDir dir;
  dir.write("other.txt", "x");
  FakeResponseWriter w;
  http::Request r = request("GET", "/");
  files_test::StderrCapture log;
  brevant::serveFile(w, r, "/", configFor(dir));
  std::string logged = log.text();
  log.restore();
  EXPECT_EQ(w.code(), 404);
  EXPECT_EQ(w.body(), "404 Not Found: /index.html\n");
  size_t file = logged.find("[FILE] /\n");
  size_t notFound = logged.find("[404] /index.html\n");
  ASSERT_NE(file, std::string::npos) << logged;
  ASSERT_NE(notFound, std::string::npos) << logged;
  // Both lines come from one request: the file handler logs the path as asked, then hands over to
  // the not-found chain.
  EXPECT_LT(file, notFound);
}

}  // namespace
