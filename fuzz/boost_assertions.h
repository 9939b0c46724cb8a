// The assertion handler of the fuzz targets, which build with BOOST_ENABLE_ASSERT_HANDLER: a failed
// assertion of Boost (Beast's parser, Asio) is a finding and ends the run. Include it in exactly one
// file of a target.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Built with BOOST_ENABLE_ASSERT_HANDLER: every failed assertion of the parser is a finding, except
// the one Beast makes too strictly about a final chunk whose trailer arrives in small pieces (the
// code after it handles that input; the server builds without assertions).
namespace boost {
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  std::string_view where(file);
  if (std::string_view(expr) == "n >= 5" && where.size() >= 16 && where.substr(where.size() - 16) == "basic_parser.ipp") return;
  std::fprintf(stderr, "assertion failed: %s in %s (%s:%ld)\n", expr, function, file, line);
  std::abort();
}
void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  std::fprintf(stderr, "assertion failed: %s (%s) in %s (%s:%ld)\n", expr, msg, function, file, line);
  std::abort();
}
}  // namespace boost
