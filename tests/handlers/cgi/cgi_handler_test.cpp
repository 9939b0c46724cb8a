// serveCGI with real programs (shell scripts) in a fixture folder and a recording response writer.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "handlers/cgi/cgi_handler.h"
#include "support/fake_response_writer.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeResponseWriter;
using testing_support::TempDir;

// Prints the request's CGI variables, the working directory and standard input.
constexpr const char* kShowScript =
    "#!/bin/sh\n"
    "echo 'Content-Type: text/plain'\n"
    "echo\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"type=$CONTENT_TYPE\"\n"
    "echo \"length=$CONTENT_LENGTH\"\n"
    "echo \"root=$FOLIUM_ROOT\"\n"
    "echo \"id=$FOLIUM_ID\"\n"
    "echo \"pwd=$(pwd)\"\n"
    "echo \"stdin=$(cat)\"\n";

// A body that delivers `data` and then fails like a body past its upload limit.
class FailingBody : public http::BodyReader {
 public:
  explicit FailingBody(std::string data) : data_(std::move(data)) {}
  // Data and error arrive together in the read that drains the data, so a caller has to use r.size
  // before acting on r.error. With "first part" and a capacity of 4 the reads give 4, 4, then 2
  // bytes plus the error. Later reads give 0 bytes and the error again.
  http::ReadResult read(char* buffer, size_t capacity) override {
    http::ReadResult r;
    r.size = std::min(capacity, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, r.size, buffer);
    pos_ += r.size;
    if (pos_ == data_.size()) r.error = "http: request body too large";
    return r;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Runs serveCGI against programs written into a temporary folder and gathers what the client and
// the log would see. GoogleTest builds a new fixture object for each test, so programs from one
// test are not visible in another.
class ServeCgiTest : public ::testing::Test {
 protected:
  // Values taken out of the response writer, which is local to serve and gone once it returns.
  struct Outcome {
    int code;
    std::string body;
    http::Headers headers;
    std::string log;
  };

  Outcome serve(http::Request r, std::string baseDir = "") {
    brevant::Config config;
    // An empty baseDir selects the fixture folder, so a test that wants the current directory has
    // to pass ".".
    config.BaseDir = baseDir.empty() ? site_.path() : baseDir;
    FakeResponseWriter w;
    ::testing::internal::CaptureStderr();
    // Standard error is redirected just around this call, so the log text holds what was written
    // while the request was served.
    brevant::serveCGI(w, r, r.path, config);
    std::string log = ::testing::internal::GetCapturedStderr();
    return {w.code(), w.body(), w.sentHeaders(), log};
  }

  Outcome get(const std::string& target) { return serve(testing_support::makeRequest("GET", target)); }

  // The default mode sets the execute bits; the cases about programs that cannot start pass
  // another mode.
  std::string program(const std::string& relative, const std::string& text, int mode = 0755) {
    return site_.write(relative, text, mode);
  }

  TempDir site_;
};

TEST_F(ServeCgiTest, PathsOutsideAFoliumFolderOrMissingProgramsAre404) {
  // These four programs exist at the paths requested below, so a 404 for the first three paths
  // comes from the folder rule and not from an absent file.
  program("folguide/cgi-bin/report.exe", kShowScript);
  program("cgi-bin/report.exe", kShowScript);
  program("docs/cgi-bin/report.exe", kShowScript);
  program("FOLGUIDE/cgi-bin/report.exe", kShowScript);
  // The last path has the 28 characters of a program that exists, then a NUL byte and ".exe", 33
  // in all. The explicit length keeps std::string from stopping at the NUL. The answer must be 404
  // and not a run of the program named before the NUL.
  for (const std::string& path : std::vector<std::string>{"/cgi-bin/report.exe", "/docs/cgi-bin/report.exe", "/FOLGUIDE/cgi-bin/report.exe",
                           "/folguide/cgi-bin/none.exe", std::string("/folguide/cgi-bin/report.exe\0.exe", 33)}) {
    SCOPED_TRACE(path);
    http::Request r = testing_support::makeRequest("GET", "/");
    // Set directly on the request, so the NUL byte reaches serveCGI without passing through a
    // request target.
    r.path = path;
    Outcome out = serve(std::move(r));
    EXPECT_EQ(out.code, 404);
    EXPECT_EQ(out.body, "404 page not found\n");
    EXPECT_EQ(out.headers.get("Content-Type"), "text/plain; charset=utf-8");
    // Compared up to the NUL only; for the other paths find gives npos and substr returns the
    // whole path.
    EXPECT_NE(out.log.find("[CGI] " + path.substr(0, path.find('\0'))), std::string::npos);
    EXPECT_EQ(out.log.find("⚠️"), std::string::npos);
    EXPECT_EQ(out.log.find("[404]"), std::string::npos);
  }
}

TEST_F(ServeCgiTest, GetRunsTheProgramWithTheRequestEnvironment) {
  program("folguide/cgi-bin/report.exe", kShowScript);
  ::setenv("QUERY_STRING", "inherited", 1);  // an inherited variable of the same name is replaced
  Outcome out = get("/folguide/cgi-bin/report.exe?a=1&b=%20");
  ::unsetenv("QUERY_STRING");
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(out.headers.get("Content-Type"), "text/plain");
  // The same text is expected for FOLIUM_ROOT and for pwd: the program runs in its folium folder,
  // not in cgi-bin or the server's directory.
  std::string root = site_.file("folguide");
  EXPECT_EQ(out.body, "method=GET\nquery=a=1&b=%20\ntype=\nlength=\nroot=" + root + "\nid=folguide\npwd=" + root +
                          "\nstdin=\n");
  // The newline right after the path shows that the query string is not logged.
  EXPECT_NE(out.log.find("[CGI] /folguide/cgi-bin/report.exe\n"), std::string::npos);
  EXPECT_EQ(out.log.find("⚠️"), std::string::npos);
}

TEST_F(ServeCgiTest, RelativeBaseDirStartsTheProgramFromTheServersDirectory) {
  program("folguide/cgi-bin/report.exe", kShowScript);
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  // The working directory belongs to the whole process, so it is put back straight after the
  // request, before the outcome is checked.
  ASSERT_EQ(::chdir(site_.path().c_str()), 0);
  Outcome dot = serve(testing_support::makeRequest("GET", "/folguide/cgi-bin/report.exe"), ".");
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_EQ(dot.code, 200) << dot.log;
  // The root stays relative while pwd is absolute, which shows the child did change folder. The
  // program path "folguide/cgi-bin/report.exe" has to be taken from the server's directory; taken
  // from inside folguide it would point to folguide/folguide/cgi-bin.
  EXPECT_NE(dot.body.find("root=folguide\nid=folguide\npwd=" + site_.file("folguide") + "\n"), std::string::npos)
      << dot.body;
}

// The method decides about standard input only. Content type and length reach the program for all
// four cases: the PUT case reports length=8 for "put body" and still reads nothing. The lower-case
// "post" shows that the method is compared with case.
TEST_F(ServeCgiTest, OnlyANonEmptyPostBodyBecomesStandardInput) {
  program("folx/cgi-bin/show.exe", kShowScript);
  struct Case {
    const char* method;
    const char* body;
    const char* stdinLine;
  };
  const Case cases[] = {
      {"POST", "name=a&x=%21", "stdin=name=a&x=%21"},
      {"POST", "", "stdin="},
      {"PUT", "put body", "stdin="},
      {"post", "lower-case method", "stdin="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.body);
    http::Request r = testing_support::makeRequest(c.method, "/folx/cgi-bin/show.exe", c.body);
    r.headers.add("Content-Type", "application/x-www-form-urlencoded");
    r.headers.add("Content-Length", std::to_string(std::string(c.body).size()));
    Outcome out = serve(std::move(r));
    EXPECT_EQ(out.code, 200);
    EXPECT_NE(out.body.find(std::string("method=") + c.method + "\n"), std::string::npos) << out.body;
    EXPECT_NE(out.body.find("type=application/x-www-form-urlencoded\n"), std::string::npos) << out.body;
    EXPECT_NE(out.body.find("length=" + std::to_string(std::string(c.body).size()) + "\n"), std::string::npos);
    // The newline makes the empty case strict: "stdin=put body" would not match "stdin=" followed
    // directly by a line end.
    EXPECT_NE(out.body.find(std::string(c.stdinLine) + "\n"), std::string::npos) << out.body;
  }
}

TEST_F(ServeCgiTest, BodyPastTheUploadLimitGivesWhatWasRead) {
  program("folx/cgi-bin/show.exe", kShowScript);
  http::Request r = testing_support::makeRequest("POST", "/folx/cgi-bin/show.exe");
  r.body = std::make_shared<FailingBody>("first part");
  // The program sees this header value as sent, although only 10 bytes reach its standard input;
  // the length is not recomputed from what was read.
  r.headers.add("Content-Length", "99999");
  Outcome out = serve(std::move(r));
  EXPECT_EQ(out.code, 200);
  EXPECT_NE(out.body.find("length=99999\n"), std::string::npos);
  EXPECT_NE(out.body.find("stdin=first part\n"), std::string::npos) << out.body;
  EXPECT_EQ(out.log.find("⚠️"), std::string::npos) << "a failed body read is not logged";
}

// A program that starts gives 200 whatever its exit status, and a non-zero status is only logged.
// A 500 is left for programs that cannot be started. The stderr.exe case shows that standard error
// is part of the output; having no blank line, it becomes the body.
TEST_F(ServeCgiTest, OutcomesOfTheProgram) {
  struct Case {
    const char* name;
    std::string text;
    int mode;
    int code;
    std::string body;
    std::string logged;  // after "[CGI] ⚠️ ", or "" for none
  };
  // Full paths, since the start errors in the log quote the program's path.
  std::string notExecutable = site_.file("folx/cgi-bin/plain.exe");
  std::string badFormat = site_.file("folx/cgi-bin/garbage.exe");
  const Case cases[] = {
      {"ok.exe", "#!/bin/sh\nprintf 'X-A: 1\\n\\npage'\n", 0755, 200, "page", ""},
      {"exit3.exe", "#!/bin/sh\nprintf 'Content-Type: text/html\\n\\n<p>ok</p>'\nexit 3\n", 0755, 200, "<p>ok</p>",
       "exit status 3"},
      {"stderr.exe", "#!/bin/sh\necho 'something failed' >&2\nexit 1\n", 0755, 200, "something failed\n",
       "exit status 1"},
      {"silent.exe", "#!/bin/sh\nexit 0\n", 0755, 200, "", ""},
      {"plain.exe", "#!/bin/sh\necho hi\n", 0644, 500, "500 Internal Server Error\n",
       "fork/exec " + notExecutable + ": permission denied"},
      {"garbage.exe", "just text\n", 0755, 500, "500 Internal Server Error\n",
       "fork/exec " + badFormat + ": exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file must exist with its mode before the request. plain.exe has a valid script but no
    // execute bit; garbage.exe has the bit but no "#!" line, and no shell is tried in its place.
    program(std::string("folx/cgi-bin/") + c.name, c.text, c.mode);
    Outcome out = get(std::string("/folx/cgi-bin/") + c.name);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.body, c.body);
    if (c.logged.empty()) {
      EXPECT_EQ(out.log.find("⚠️"), std::string::npos) << out.log;
    } else {
      // The trailing newline ties the text to the end of the log line, so "exit status 3" could
      // not match a status of 30.
      EXPECT_NE(out.log.find("[CGI] ⚠️ " + c.logged + "\n"), std::string::npos) << out.log;
    }
  }
}

// The path exists, so this is a failed start with 500 and not a missing program with 404. The
// system refuses to execute a directory with the same "permission denied" as for a file without
// execute bits.
TEST_F(ServeCgiTest, ADirectoryNamedLikeAProgramCannotBeStarted) {
  site_.mkdir("folx/cgi-bin/dir.exe");
  Outcome out = get("/folx/cgi-bin/dir.exe");
  EXPECT_EQ(out.code, 500);
  EXPECT_NE(out.log.find("permission denied"), std::string::npos) << out.log;
}

}  // namespace
