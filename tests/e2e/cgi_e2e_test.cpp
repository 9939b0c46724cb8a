// CGI programs through the real server binary: shell-script programs in a fixture site, curl and raw
// sockets as clients.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr const char* kShowScript =
    "#!/bin/sh\n"
    "echo 'Content-Type: text/plain'\n"
    "echo 'x-program: show'\n"
    "echo\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"type=$CONTENT_TYPE\"\n"
    "echo \"length=$CONTENT_LENGTH\"\n"
    "echo \"root=$FOLIUM_ROOT\"\n"
    "echo \"id=$FOLIUM_ID\"\n"
    "echo \"pwd=$(pwd)\"\n"
    "echo \"stdin=$(cat)\"\n";

// The processes whose parent is `pid`, zombies included.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* e = ::readdir(proc)) {
    pid_t candidate = std::atoi(e->d_name);
    if (candidate <= 0) continue;
    std::string stat = testing_support::readFile("/proc/" + std::to_string(candidate) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") " come the state and the parent's pid.
    if (std::atoi(stat.c_str() + close + 4) == pid) children.push_back(candidate);
  }
  ::closedir(proc);
  return children;
}

bool processGone(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Connections are closed by the server a moment after the client's side: state settles, not instantly.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t readPid(const std::string& path, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::string text = testing_support::readFile(path);
    if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

class CgiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.write("folx/cgi-bin/show.exe", kShowScript, 0755);
  }

  // Starts the server on the site; extra command-line arguments first.
  void start(std::vector<std::string> args = {}, const std::string& dirArg = "", const std::string& workDir = "") {
    args.push_back("-dir");
    args.push_back(dirArg.empty() ? site_.path() : dirArg);
    server_ = std::make_unique<ServerProcess>(args, workDir);
    ASSERT_TRUE(server_->waitReady()) << server_->log();
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + target;
  }

  TempDir site_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CgiE2E, GetWithQueryThroughCurl) {
  start();
  auto [rc, out] = testing_support::curl({"-i", url("/folx/cgi-bin/show.exe?a=1&b=%20")});
  ASSERT_EQ(rc, 0);
  auto response = testing_support::parseResponse(out);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/plain");
  EXPECT_EQ(response.header("X-Program"), "show");
  std::string root = site_.file("folx");
  EXPECT_EQ(response.body, "method=GET\nquery=a=1&b=%20\ntype=\nlength=\nroot=" + root + "\nid=folx\npwd=" + root +
                               "\nstdin=\n");
  EXPECT_TRUE(server_->waitForLog("[CGI] /folx/cgi-bin/show.exe\n")) << server_->log();
}

TEST_F(CgiE2E, PostFormThroughCurl) {
  start();
  auto [rc, out] = testing_support::curl({"-d", "name=Ada&msg=caf%C3%A8", url("/folx/cgi-bin/show.exe")});
  ASSERT_EQ(rc, 0);
  EXPECT_NE(out.find("method=POST\n"), std::string::npos) << out;
  EXPECT_NE(out.find("type=application/x-www-form-urlencoded\n"), std::string::npos) << out;
  EXPECT_NE(out.find("length=22\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stdin=name=Ada&msg=caf%C3%A8\n"), std::string::npos) << out;
}

TEST_F(CgiE2E, PostBodyPastTheUploadLimitGivesTheProgramWhatFits) {
  site_.write("folx/cgi-bin/count.exe", "#!/bin/sh\necho \"length=$CONTENT_LENGTH got=$(wc -c)\"\n", 0755);
  struct Case {
    const char* limitMegabytes;
    size_t bodySize;
    std::string answer;
  };
  const Case cases[] = {
      {"0", 100, "length=100 got=0\n"},
      {"1", (1u << 20) + 1000, "length=1049576 got=1048576\n"},
      {"1", 1u << 20, "length=1048576 got=1048576\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    start({"-max-upload", c.limitMegabytes});
    auto response = testing_support::httpRequest(server_->port(), "POST", "/folx/cgi-bin/count.exe", {},
                                                 std::string(c.bodySize, 'b'));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.answer);
    server_.reset();
  }
}

TEST_F(CgiE2E, ErrorsAndOutcomes) {
  site_.write("folx/cgi-bin/plain.exe", "#!/bin/sh\necho never\n", 0644);
  site_.write("folx/cgi-bin/exit3.exe", "#!/bin/sh\nprintf 'Content-Type: text/html\\n\\n<p>ok</p>'\nexit 3\n", 0755);
  site_.write("folx/cgi-bin/headers.exe",
              "#!/bin/sh\nprintf 'Status: 302 Found\\nLocation: /x\\nBad Name: v\\nset-cookie: a=1\\nSet-Cookie: b=2\\n\\n'\n",
              0755);
  site_.write("folx/cgi-bin/text.exe", "#!/bin/sh\necho 'hello world'\n", 0755);
  site_.write("docs/cgi-bin/show.exe", kShowScript, 0755);
  start();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/folx/cgi-bin/none.exe", 404, "404 page not found\n"},
      {"/docs/cgi-bin/show.exe", 404, "404 page not found\n"},
      {"/folx/cgi-bin/%2e%2e/../../docs/cgi-bin/show.exe", 404, "404 page not found\n"},
      {"/folx/cgi-bin/show.exe%00.exe", 404, "404 page not found\n"},
      {"/folx/cgi-bin/plain.exe", 500, "500 Internal Server Error\n"},
      {"/folx/cgi-bin/exit3.exe", 200, "<p>ok</p>"},
      {"/folx/cgi-bin/headers.exe", 200, ""},
      {"/folx/cgi-bin/text.exe", 200, "hello world\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = testing_support::httpRequest(server_->port(), "GET", c.target);
    EXPECT_EQ(response.status, c.status) << response.raw;
    EXPECT_EQ(response.body, c.body);
  }
  auto headers = testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/headers.exe");
  EXPECT_EQ(headers.header("Status"), "302 Found");
  EXPECT_EQ(headers.header("Location"), "/x");
  EXPECT_FALSE(headers.hasHeader("Bad Name"));
  EXPECT_EQ(headers.header("Set-Cookie"), "b=2");
  auto text = testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/text.exe");
  EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");

  std::string log = server_->log();
  EXPECT_NE(log.find("[CGI] ⚠️ fork/exec " + site_.file("folx/cgi-bin/plain.exe") + ": permission denied\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[CGI] ⚠️ exit status 3\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[404]"), std::string::npos) << log;
}

TEST_F(CgiE2E, RelativeBaseDirRunsProgramsFromTheServersDirectory) {
  site_.write("site/folx/cgi-bin/show.exe", kShowScript, 0755);
  start({}, "site", site_.path());
  auto response = testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/show.exe");
  EXPECT_EQ(response.status, 200) << server_->log();
  EXPECT_NE(response.body.find("root=site/folx\nid=folx\npwd=" + site_.file("site/folx") + "\n"), std::string::npos)
      << response.body;
}

TEST_F(CgiE2E, LargeOutputArrivesWhole) {
  site_.write("folx/cgi-bin/big.exe",
              "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\n\\n'\n"
              "head -c 3000000 /dev/zero | tr '\\0' x\nhead -c 3000000 /dev/zero >&2\n",
              0755);
  start();
  auto response = testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/big.exe");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(3000000, 'x'));
}

TEST_F(CgiE2E, ClientDisconnectEndsTheProgramAndLeavesNothingBehind) {
  std::string pidFile = site_.file("program.pid");
  site_.write("folx/cgi-bin/forever.exe", "#!/bin/sh\necho $$ > " + pidFile + "\nwhile :; do sleep 0.1; done\n",
              0755);
  start();
  testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/show.exe");  // the server's first-use setup
  std::this_thread::sleep_for(200ms);
  int fdsBefore = testing_support::openFdCount(server_->pid());
  std::thread client([&] {
    testing_support::rawExchange(server_->port(),
                                 "GET /folx/cgi-bin/forever.exe HTTP/1.1\r\nHost: localhost\r\n\r\n", 1s);
  });
  pid_t program = readPid(pidFile);
  client.join();  // the client has given up and closed its connection
  ASSERT_GT(program, 0);
  EXPECT_TRUE(processGone(program, 10s)) << server_->log();
  EXPECT_TRUE(server_->waitForLog("[CGI] ⚠️ program ended: request cancelled")) << server_->log();
  EXPECT_TRUE(eventually([&] { return childrenOf(server_->pid()).empty(); })) << "a child or zombie is left";
  EXPECT_TRUE(eventually([&] { return testing_support::openFdCount(server_->pid()) == fdsBefore; }))
      << testing_support::openFdCount(server_->pid()) << " descriptors open, " << fdsBefore << " before";
}

TEST_F(CgiE2E, ConcurrentRequestsEachGetTheirOwnProgram) {
  site_.write("folx/cgi-bin/slow.exe", "#!/bin/sh\nsleep 0.3\necho \"$QUERY_STRING\"\n", 0755);
  start();
  std::vector<std::thread> clients;
  std::vector<testing_support::HttpResponse> responses(6);
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&, i] {
      responses[i] = testing_support::httpRequest(server_->port(), "GET", "/folx/cgi-bin/slow.exe?n=" + std::to_string(i));
    });
  for (auto& c : clients) c.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(responses[i].body, "n=" + std::to_string(i) + "\n");
  EXPECT_TRUE(childrenOf(server_->pid()).empty());
}

TEST_F(CgiE2E, ShutdownEndsProgramsThatOutliveTheDeadline) {
  std::string pidFile = site_.file("program.pid");
  site_.write("folx/cgi-bin/forever.exe", "#!/bin/sh\necho $$ > " + pidFile + "\nwhile :; do sleep 0.1; done\n",
              0755);
  start();
  std::thread client([&] {
    testing_support::rawExchange(server_->port(),
                                 "GET /folx/cgi-bin/forever.exe HTTP/1.1\r\nHost: localhost\r\n\r\n", 30s);
  });
  pid_t program = readPid(pidFile);
  ASSERT_GT(program, 0);
  EXPECT_EQ(server_->stop(SIGTERM), 0) << server_->log();
  client.join();
  EXPECT_TRUE(processGone(program, 5s));
}

}  // namespace
