// Helpers for the tests that need the Firebird server: whether one answers on 127.0.0.1:3050 (tests
// that need one skip otherwise), the configuration that reaches it, and throw-away databases on it.
//
// Databases live in $BREVANT_FB_TESTDIR (default /var/lib/brevant-test, made by
// scripts/firebird-server.sh start), which the server's user can reach.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/config.h"

namespace firebird_testing {

// "" when something accepts TCP connections on 127.0.0.1:3050 and the test folder exists (checked
// once per process); otherwise why the tests that need them cannot run.
std::string missingServer();

#define SKIP_WITHOUT_FIREBIRD()                                                                         \
  do {                                                                                                  \
    if (std::string why = firebird_testing::missingServer(); !why.empty())                              \
      GTEST_SKIP() << why << " (scripts/firebird-server.sh start sets both up)";                        \
  } while (0)

std::string password();  // $BREVANT_FB_PASSWORD or quillwork
std::string testFolder();

// The configuration the server would have with -firebird.
brevant::Config firebirdConfig();

// A database created on the server for one test and dropped when the object goes away.
class TestDatabase {
 public:
  // `fileName` below the test folder; made unique by a prefix of process id and a counter.
  explicit TestDatabase(const std::string& fileName = "test.fdb");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }  // absolute file path
  // The path as a script passes it: without the leading slash, which the open function adds back.
  std::string scriptPath() const { return path_.substr(1); }
  // Runs statements directly with the client library (a setup step), failing the test on error.
  void execute(const std::string& sql) const;
  // Runs `sql`, whose one parameter marker is a BLOB, with `data` as its value (a setup step).
  void executeWithBlob(const std::string& sql, const std::string& data) const;
  // The number of attachments the server lists for this database, the caller's own excluded.
  int otherAttachments() const;

 private:
  std::string path_;
};

}  // namespace firebird_testing
