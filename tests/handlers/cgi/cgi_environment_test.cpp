/*
 * Pins the exact list of NAME=value strings that buildCgiEnvironment makes from an inherited
 * environment, a request and a resolved target. Both tests compare whole vectors, so order and
 * count are checked along with the values.
 */
#include <gtest/gtest.h>

#include "handlers/cgi/cgi_environment.h"
#include "support/fake_response_writer.h"

namespace {

TEST(BuildCgiEnvironment, InheritedFirstThenTheSixWithOldValuesDropped) {
  // Names are matched whole and with case: REQUEST_METHOD_X and content_type survive, while
  // QUERY_STRING and FOLIUM_ID give way to the request's values. The null pointer marks the end of
  // the array.
  const char* inherited[] = {"PATH=/usr/bin", "QUERY_STRING=stale", "HOME=/root", "FOLIUM_ID=old",
                             "REQUEST_METHOD_X=kept", "content_type=kept too", nullptr};
  http::Request r = testing_support::makeRequest("POST", "/folx/cgi-bin/a.exe?a=1&b=%20", "hello world");
  r.headers.add("Content-Type", "application/x-www-form-urlencoded");
  // A second value under the same name; the expected list carries the first one.
  r.headers.add("Content-Type", "text/second");
  r.headers.add("Content-Length", "11");
  brevant::CgiTarget target{"folx", "site/folx", "site/folx/cgi-bin/a.exe"};

  std::vector<std::string> want = {"PATH=/usr/bin",
                                   "HOME=/root",
                                   "REQUEST_METHOD_X=kept",
                                   "content_type=kept too",
                                   "REQUEST_METHOD=POST",
                                   "QUERY_STRING=a=1&b=%20",
                                   "CONTENT_TYPE=application/x-www-form-urlencoded",
                                   "CONTENT_LENGTH=11",
                                   "FOLIUM_ROOT=site/folx",
                                   "FOLIUM_ID=folx"};
  EXPECT_EQ(brevant::buildCgiEnvironment(inherited, r, target), want);
}

TEST(BuildCgiEnvironment, AbsentHeadersAndQueryGiveEmptyValues) {
  // Just the terminator, so the result is the six variables alone, present even when their value
  // is empty.
  const char* inherited[] = {nullptr};
  http::Request r = testing_support::makeRequest("GET", "/folx/cgi-bin/a.exe");
  brevant::CgiTarget target{"folx", "/srv/folx", "/srv/folx/cgi-bin/a.exe"};
  std::vector<std::string> want = {"REQUEST_METHOD=GET", "QUERY_STRING=", "CONTENT_TYPE=", "CONTENT_LENGTH=",
                                   "FOLIUM_ROOT=/srv/folx", "FOLIUM_ID=folx"};
  EXPECT_EQ(brevant::buildCgiEnvironment(inherited, r, target), want);
}

}  // namespace
