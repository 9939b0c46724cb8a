/*
 * Copies the inherited variables that do not clash with the request's, then appends the request's
 * own. Matching is by name alone, so an inherited value is dropped even when the request's is
 * empty, and the program does not mistake a leftover value for one of this request.
 */
#include "handlers/cgi/cgi_environment.h"

#include <array>
#include <cstring>

namespace brevant {

namespace {

// Must name the same variables as the push_back calls in buildCgiEnvironment: one missing here
// would let an inherited copy stand ahead of the request's value.
constexpr std::array<std::string_view, 6> kRequestVariables = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", "FOLIUM_ROOT", "FOLIUM_ID"};

bool sameVariableName(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // Windows environment names ignore letter case.
  return a.size() == b.size() && ::_strnicmp(a.data(), b.data(), a.size()) == 0;
#else
  return a == b;
#endif
}

bool isRequestVariable(std::string_view entry) {
  size_t eq = entry.find('=', 1);  // a leading "=" belongs to the name (Windows drive variables)
  // Without an "=", eq is npos and the whole entry counts as the name.
  std::string_view name = entry.substr(0, eq);
  for (std::string_view v : kRequestVariables)
    if (sameVariableName(name, v)) return true;
  return false;
}

}  // namespace

std::vector<std::string> buildCgiEnvironment(const char* const* inherited, const http::Request& request,
                                             const CgiTarget& target) {
  std::vector<std::string> env;
  size_t count = 0;
  while (inherited && inherited[count]) ++count;
  env.reserve(count + kRequestVariables.size());
  for (size_t i = 0; i < count; ++i) {
    std::string_view entry = inherited[i];
    if (!isRequestVariable(entry)) env.emplace_back(entry);
  }
  env.push_back("REQUEST_METHOD=" + request.method);
  env.push_back("QUERY_STRING=" + request.rawQuery);
  env.push_back("CONTENT_TYPE=" + request.headers.get("Content-Type"));
  env.push_back("CONTENT_LENGTH=" + request.headers.get("Content-Length"));
  env.push_back("FOLIUM_ROOT=" + target.folderRoot);
  env.push_back("FOLIUM_ID=" + target.folderName);
  return env;
}

}  // namespace brevant
