// End-to-end: names that must never reach the file system cut short or under another meaning. A decoded
// NUL ("%00") in a request path once cut the name at the NUL, so that "data.db%00.lsp" ran the database
// file as a server page; a trailing slash once slipped a script past its handler to file serving, which
// sent its source. Scripts' own file functions take the same names.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;

constexpr const char* kScriptSource = "print('hello from the script')  -- SECRET-SOURCE\n";
constexpr const char* kProgram = "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nran\\n'  # SECRET-SOURCE\n";

class PathsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TempDir();
    site_->write("index.html", "<h1>home</h1>\n");
    site_->write("notes.txt", "plain notes\n");
    site_->write("guide.md", "# Guide\n\ntext\n");
    site_->write("scripts/hello.lua", kScriptSource);
    site_->write("guestbook.lsp", "<p><?lua print('page ran') ?></p> <!-- SECRET-SOURCE -->\n");
    site_->write("foldemo/cgi-bin/show.exe", kProgram, 0755);
    site_->write("list/a.txt", "a");
    // Stores a page block in the database file, as a guestbook entry would.
    site_->write("seed.lua",
                 "print(sqlite_exec(\"CREATE TABLE IF NOT EXISTS g(t TEXT); "
                 "INSERT INTO g VALUES('<?lua print(\\\"STORED-CODE-RAN\\\") ?>')\").rows_affected)\n");
    site_->write("lib.lua", "included = true\n");
    site_->write("names.lua",
                 "local function show(label, ...) print(label, ' ', tostring(select(1, ...)), ' | ', "
                 "tostring(select(2, ...)), '\\n') end\n"
                 "show('read', read_file('notes.txt\\0.x'))\n"
                 "show('write', write_file('written\\0.txt', 'x'))\n"
                 "show('include', pcall(include, 'lib.lua\\0.x'))\n"
                 "print('included=', tostring(included), '\\n')\n");
    server_ = new ServerProcess({"-dir", site_->path()});
    ASSERT_TRUE(server_->waitReady()) << server_->log();
    HttpResponse seeded = httpRequest(server_->port(), "GET", "/seed.lua");
    ASSERT_EQ(seeded.status, 200) << seeded.raw;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete site_;
  }
  static HttpResponse get(const std::string& target) { return httpRequest(server_->port(), "GET", target); }

  static TempDir* site_;
  static ServerProcess* server_;
};

TempDir* PathsE2E::site_ = nullptr;
ServerProcess* PathsE2E::server_ = nullptr;

// Every handler answers a name holding a NUL as the system answers it: no such page. Nothing of the
// file before the NUL may come back, run, or be echoed as markup.
TEST_F(PathsE2E, NulInThePathIsNotFoundForEveryHandler) {
  const char* targets[] = {
      "/data.db%00.lsp",                                // the database run as a server page
      "/data.db%00.lua",                                // ... as a script
      "/data.db%00.md",                                 // ... served as a document
      "/scripts/hello.lua%00.md",                       // a script's source as a document
      "/scripts/hello.lua%00.lsp",                      // ... as a page
      "/guide.md%00%3Cimg%20src=x%20onerror=alert(1)%3E.md",  // markup reflected into the page footer
      "/notes.txt%00.lua",
      "/notes.txt%00",
      "/index.html%00.txt",
      "/foldemo/cgi-bin/show.exe%00.exe",
      "/list%00/a.txt",
  };
  for (const char* target : targets) {
    HttpResponse response = get(target);
    EXPECT_EQ(response.status, 404) << target << "\n" << response.raw;
    for (const char* leak : {"STORED-CODE-RAN", "SQLite format", "SECRET-SOURCE", "page ran", "ran\n"}) {
      EXPECT_EQ(response.body.find(leak), std::string::npos) << target << " leaks " << leak << "\n" << response.raw;
    }
    // The plain not-found text may name the path; no HTML page may carry it.
    if (response.header("Content-Type").starts_with("text/html")) {
      EXPECT_EQ(response.body.find("<img"), std::string::npos) << target << "\n" << response.raw;
    }
  }
  EXPECT_EQ(get("/guestbook.lsp").status, 200) << "the pages themselves still work";
}

// A URL path ending in "/" asks for a folder; a file asked for that way is missing, as the system
// refuses "file/". Folders are served as before.
TEST_F(PathsE2E, TrailingSlashOnAFileIsNotFound) {
  const char* targets[] = {
      "/scripts/hello.lua/", "/scripts/hello.lua%2f", "/scripts/hello.lua%2F", "/scripts//hello.lua/",
      "/guestbook.lsp/",     "/foldemo/cgi-bin/show.exe/", "/guide.md/",         "/notes.txt/",
      "/index.html/",        "/scripts/hello.lua/x",
  };
  for (const char* target : targets) {
    HttpResponse response = get(target);
    EXPECT_EQ(response.status, 404) << target << "\n" << response.raw;
    EXPECT_EQ(response.body.find("SECRET-SOURCE"), std::string::npos) << target << "\n" << response.raw;
    EXPECT_EQ(response.body.find("plain notes"), std::string::npos) << target << "\n" << response.raw;
  }
  HttpResponse folder = get("/list/");
  EXPECT_EQ(folder.status, 200) << folder.raw;
  EXPECT_NE(folder.body.find("a.txt"), std::string::npos) << folder.raw;
  EXPECT_EQ(get("/list").status, 301);
  EXPECT_EQ(get("/notes.txt").status, 200);
  EXPECT_EQ(get("/").status, 200);
}

// read_file, write_file and include refuse a name holding a NUL with the system's error for an invalid
// argument, and touch no file.
TEST_F(PathsE2E, ScriptFileFunctionsRefuseANul) {
  HttpResponse response = get("/names.lua");
  ASSERT_EQ(response.status, 200) << response.raw;
  const std::string& out = response.body;
  EXPECT_NE(out.find("read nil | open " + site_->path() + "/notes.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("write false | open " + site_->path() + "/written"), std::string::npos) << out;
  EXPECT_NE(out.find("include false | "), std::string::npos) << out;
  EXPECT_EQ(out.find("plain notes"), std::string::npos) << out;
  EXPECT_EQ(out.find("included=true"), std::string::npos) << out;
  // Each refusal names the invalid argument: read, write and include's stat.
  size_t count = 0;
  for (size_t at = out.find(": invalid argument"); at != std::string::npos; at = out.find(": invalid argument", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << out;
  EXPECT_NE(::access(site_->file("written").c_str(), F_OK), 0) << "a file was created under the cut name";
}

}  // namespace
