// Markdown pages end to end: build/brevant serving a folder over real sockets, hostile documents,
// parallel clients, and the example guide rendered in headless Chromium.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpResponse;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Serves temporary folders of Markdown files from a real server process and checks the pages it
// returns. The fixture writes two documents and a folder with a document's name, starts the server
// and waits for it. Tests add more files while it runs, so they count on a document being found at
// request time. Pages are compared with exact HTML, with the console log or with an earlier
// answer, while memory and open descriptors are read from the process itself. The browser test
// uses no fixture: it reads figures with jsonNumber from a page that Chromium has run.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A GET with a generous time limit, for large pages.
HttpResponse slowGet(int port, const std::string& target) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  return testing_support::parseResponse(testing_support::rawExchange(port, request, 120s));
}

// The resident memory of a process in KiB, from /proc.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // rfind from position 0 tests for a prefix. stol skips the blanks after the six characters and
    // stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class MarkdownSite : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.write("notes/intro.md", "# Introduction\n\nSee the [guide](/guide.md) -- 1/2 done...\n");
    site_.write("plain.md", "no heading here\n");
    // A folder that looks like a document by name; asking for it must give the not-found answer.
    site_.mkdir("folder.md");
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"-dir", site_.path()});
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }

  TempDir site_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(MarkdownSite, ServesTheConvertedPage) {
  HttpResponse r = testing_support::httpRequest(server_->port(), "GET", "/notes/intro.md");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(r.body.starts_with("<!DOCTYPE html>\n<html>\n<head>\n")) << r.body.substr(0, 100);
  EXPECT_NE(r.body.find("    <title>Introduction - Velantra</title>\n"), std::string::npos);
  // The double hyphen becomes a dash, 1/2 a fraction built from sup and sub, and three dots an
  // ellipsis; the heading's id is its text in lower case.
  EXPECT_NE(r.body.find("<body>\n<h1 id=\"introduction\">Introduction</h1>\n<p>See the <a href=\"/guide.md\">guide</a> "
                        "&ndash; <sup>1</sup>&frasl;<sub>2</sub> done&hellip;</p>\n\n    <div class=\"footer\">"),
            std::string::npos)
      << r.body;
  EXPECT_TRUE(r.body.ends_with("        <p>Velantra - Markdown: intro.md</p>\n    </div>\n</body>\n</html>"));
  // The log line may come later than the answer, so it is awaited before the order is compared. A
  // missing [GET] line gives npos, the largest value, and fails the check.
  ASSERT_TRUE(server_->waitForLog("[MD] /notes/intro.md\n"));
  std::string log = server_->log();
  EXPECT_LT(log.find("[GET] /notes/intro.md\n"), log.find("[MD] /notes/intro.md\n"));
}

TEST_F(MarkdownSite, ListsNeedAnEmptyLineBefore) {
  // The first two markers follow text directly and stay in its paragraph. The third comes after an
  // empty line and opens a list; two spaces of indent nest the fourth.
  site_.write("lists.md", "Some text\n- not an item\n1. nor this\n\n- an item\n  - nested\n");
  HttpResponse r = testing_support::httpRequest(server_->port(), "GET", "/lists.md");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<body>\n<p>Some text\n- not an item\n1. nor this</p>\n"
                        "<ul>\n<li>an item\n<ul>\n<li>nested</li>\n</ul>\n</li>\n</ul>\n\n    <div class=\"footer\">"),
            std::string::npos)
      << r.body;
}

TEST_F(MarkdownSite, HeadGetsTheHeadersOnly) {
  HttpResponse r = testing_support::httpRequest(server_->port(), "HEAD", "/plain.md");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "");
}

TEST_F(MarkdownSite, TitleFallsBackToTheFileName) {
  auto [status, body] = testing_support::curl({"http://127.0.0.1:" + std::to_string(server_->port()) + "/plain.md"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(body.find("<title>plain.md - Velantra</title>"), std::string::npos);
}

struct MissingCase {
  std::string target;  // as requested
  std::string path;    // as cleaned by the router
};

TEST_F(MarkdownSite, UnreadableDocumentsGetTheNotFoundAnswer) {
  for (const MissingCase& c : {MissingCase{"/nothing.md", "/nothing.md"}, MissingCase{"/folder.md", "/folder.md"},
                               MissingCase{"/x/../gone.md", "/gone.md"}}) {
    HttpResponse r = testing_support::httpRequest(server_->port(), "GET", c.target);
    EXPECT_EQ(r.status, 404) << c.target;
    EXPECT_EQ(r.body, "404 Not Found: " + c.path + "\n");
    // Expected even without a readable file, so the name alone sends a request to the Markdown
    // handler.
    EXPECT_TRUE(server_->waitForLog("[MD] " + c.path + "\n")) << server_->log();
    EXPECT_TRUE(server_->waitForLog("[404] " + c.path + "\n")) << server_->log();
  }
}

TEST_F(MarkdownSite, ParallelClientsGetTheSamePagesAsOneClient) {
  const std::vector<std::string> pages = {"/a.md", "/b.md", "/c.md", "/d.md"};
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string n = std::to_string(i);
    // Each page carries its own number in text, links, math and footnotes, so a piece of another
    // page's conversion would change the body.
    site_.write(pages[i].substr(1), repeat("# Part " + n + "\n\n~~old~~ | text, https://example.com/" + n +
                                               " and $x_" + n + "$ and a@b.example[^" + n + "]\n\n| a |\n|---|\n| ~~" +
                                               n + "~~ |\n\nTerm\n: def\n\n[^" + n + "]: note\n\n",
                                           40));
  }
  std::vector<std::string> expected;
  for (const std::string& page : pages) {
    HttpResponse r = testing_support::httpRequest(server_->port(), "GET", page);
    ASSERT_EQ(r.status, 200);
    ASSERT_NE(r.body.find("<del>old</del>"), std::string::npos);
    expected.push_back(r.body);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while threads start; the rest is shared by reference
    // and outlives the threads, which are joined below.
    clients.emplace_back([&, t] {
      for (int k = 0; k < 12; ++k) {
        // Clients start on different pages and move through all four: at k = 0 the six ask for 0,
        // 1, 2, 3, 0 and 1.
        size_t i = static_cast<size_t>(t + k) % pages.size();
        HttpResponse r = testing_support::httpRequest(server_->port(), "GET", pages[i]);
        if (r.status != 200 || r.body != expected[i]) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MarkdownSite, NoDescriptorIsLeft) {
  std::vector<std::string> targets = {"/notes/intro.md", "/nothing.md", "/folder.md", "/plain.md"};
  testing_support::httpRequest(server_->port(), "GET", "/plain.md");  // first-use allocations
  std::this_thread::sleep_for(200ms);                                 // its connection winds down
  int before = testing_support::openFdCount(server_->pid());
  for (int i = 0; i < 50; ++i) {
    // Of the 50 requests 25 ask for a missing file or a folder, so one descriptor kept per failed
    // request would raise the count by 25.
    testing_support::httpRequest(server_->port(), "GET", targets[static_cast<size_t>(i) % targets.size()]);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(testing_support::openFdCount(server_->pid()), before);
}

TEST_F(MarkdownSite, HostileDocumentsGetAPageAndTheServerStays) {
  // One line nested 100000 levels deep: a converter that calls itself for each level could run out
  // of stack.
  site_.write("quotes.md", repeat("> ", 100000) + "deep\n");
  site_.write("lists.md", repeat("- ", 100000) + "deep\n");
  // The length 9 is needed because the text begins with a zero byte, at which a plain C string
  // would end.
  site_.write("binary.md", repeat(std::string("\0\xff\xfe\x80 # \r\n", 9), 20000));
  for (const std::string page : {"/quotes.md", "/lists.md", "/binary.md"}) {
    HttpResponse r = slowGet(server_->port(), page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_TRUE(r.body.ends_with("</html>")) << page;
  }
  EXPECT_TRUE(server_->running());
  EXPECT_EQ(testing_support::httpRequest(server_->port(), "GET", "/plain.md").status, 200);
}

// A 50 MiB document is converted whole; afterwards the server's memory goes back near where it was.
TEST_F(MarkdownSite, FiftyMebibyteDocumentAndTheMemoryReturns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory back in quarantine";
#endif
  std::string section =
      "## Section\n\nText with *emphasis*, `code`, a [link](https://example.com) and \"quotes\" -- 1/2...\n\n"
      "- item one\n- item two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode block\n```\n\n";
  // The division rounds down, so one more section brings the document to at least 50 MiB.
  std::string document = "# Big\n\n" + repeat(section, (50u << 20) / section.size() + 1);
  site_.write("big.md", document);
  // Puts first-use allocations into the starting figure, so that they do not count as memory held
  // back.
  testing_support::httpRequest(server_->port(), "GET", "/plain.md");
  long before = residentKiB(server_->pid());

  HttpResponse r = slowGet(server_->port(), "/big.md");
  EXPECT_EQ(r.status, 200);
  EXPECT_GT(r.body.size(), document.size());
  EXPECT_TRUE(r.body.ends_with("Markdown: big.md</p>\n    </div>\n</body>\n</html>"));
  EXPECT_NE(r.body.find("<title>Big - Velantra</title>"), std::string::npos);

  long after = -1;
  for (int i = 0; i < 50; ++i) {  // the writer may still be letting go of the page
    after = residentKiB(server_->pid());
    // 64 * 1024 KiB is 64 MiB above the start. The loop gives the server up to about five seconds,
    // 50 waits of 100 ms, to get under it.
    if (after < before + 64 * 1024) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(after, before + 64 * 1024) << "resident KiB before " << before << ", after " << after;
}

// --- the example guide in a real browser --------------------------------------------------------------

std::string runAndCapture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A command that cannot be started gives an empty string, and the exit status is not reported,
  // so callers must judge by the text.
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The number after "key": in the JSON text, or -1.
long jsonNumber(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  // Skips the key, its two quotes and the colon, hence the 3. A value such as 12.7 reads as 12,
  // and one that is not a number as 0.
  return std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

TEST(MarkdownInBrowser, GuideRendersWithIdsTableDefinitionsAndAScrollingFootnote) {
  const char* chromium = "/usr/bin/chromium";
  if (::access(chromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";

  TempDir site;
  // Both pages come from one server and thus share an origin, which a script needs to look into a
  // framed page.
  site.write("guide.md", testing_support::readFile(std::string(BREVANT_SOURCE_DIR) + "/examples/site/guide.md"));
  site.write("check.html", testing_support::readFile(std::string(BREVANT_SOURCE_DIR) + "/tests/e2e/markdown/dom_check.html"));
  ServerProcess server({"-dir", site.path()});
  ASSERT_TRUE(server.waitReady()) << server.log();

  TempDir profile;
  // --dump-dom prints the document after its scripts have run, and the virtual time budget lets
  // timers pass without waiting for them in real time.
  std::string command = std::string("timeout 120 ") + chromium +
                        " --headless --no-sandbox --disable-gpu --disable-background-networking"
                        " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                        profile.path() + " --virtual-time-budget=10000 --dump-dom http://127.0.0.1:" +
                        std::to_string(server.port()) + "/check.html 2>/dev/null";
  std::string dom = runAndCapture(command);
  size_t start = dom.find("<pre id=\"result\">");
  ASSERT_NE(start, std::string::npos) << dom;
  std::string result = dom.substr(start, dom.find("</pre>", start) - start);
  ASSERT_EQ(result.find("\"error\""), std::string::npos) << result;

  EXPECT_NE(result.find("\"title\":\"Markdown Guide - Velantra\""), std::string::npos) << result;
  // Ids follow the order of the document, and a heading that occurs twice gets -1 on its second
  // id.
  EXPECT_NE(result.find("\"headingIds\":[\"markdown-guide\",\"text\",\"smart-punctuation\",\"links\",\"tables\","
                        "\"code\",\"definition-lists\",\"math\",\"footnotes\",\"headings-and-ids\",\"repeated-heading\","
                        "\"repeated-heading-1\",\"raw-html\"]"),
            std::string::npos)
      << result;
  EXPECT_EQ(jsonNumber(result, "tableHeaders"), 3) << result;
  EXPECT_EQ(jsonNumber(result, "tableCells"), 9) << result;
  EXPECT_NE(result.find("\"terms\":[\"Markdown\",\"Definition list\",\"Loose term\"]"), std::string::npos) << result;
  EXPECT_EQ(jsonNumber(result, "definitions"), 4) << result;
  EXPECT_EQ(jsonNumber(result, "mathInline"), 2) << result;
  EXPECT_EQ(jsonNumber(result, "mathDisplay"), 1) << result;
  EXPECT_GE(jsonNumber(result, "struck"), 1) << result;
  EXPECT_GE(jsonNumber(result, "blankTargets"), 5) << result;
  EXPECT_NE(result.find("\"footnoteText\":\"This is the first footnote.\""), std::string::npos) << result;

  // Following the footnote reference scrolls the frame down until the footnote is in view.
  long height = jsonNumber(result, "viewportHeight");
  EXPECT_EQ(jsonNumber(result, "scrollBefore"), 0) << result;
  // Greater than the window's height, the footnote's top starts out below the visible part; later
  // it must lie from 0 up to the height.
  EXPECT_GT(jsonNumber(result, "topBefore"), height) << result;
  EXPECT_GT(jsonNumber(result, "scrollAfter"), 0) << result;
  long topAfter = jsonNumber(result, "topAfter");
  EXPECT_GE(topAfter, 0) << result;
  EXPECT_LT(topAfter, height) << result;
  EXPECT_NE(result.find("\"hash\":\"#fn:first\""), std::string::npos) << result;
}

}  // namespace
