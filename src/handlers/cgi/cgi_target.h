// Where a CGI request path leads: the folium folder it names, the program file and the folder root.
// Pure functions of the cleaned request path and the base folder; called by serveCGI on the request's
// thread, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevant {

struct CgiTarget {
  std::string folderName;   // the first path segment, for FOLIUM_ID
  std::string folderRoot;   // base folder joined with the folder name: working directory and FOLIUM_ROOT
  std::string programPath;  // base folder joined with the whole path; relative when the base folder is
};

// The target of `cleanedPath` ("/folguide/cgi-bin/report.exe") below `baseDir`, or nothing when the path
// does not lie in a folium folder: it needs a second segment, and its first segment must begin with
// "fol" (case-sensitive).
std::optional<CgiTarget> resolveCgiTarget(std::string_view cleanedPath, std::string_view baseDir);

}  // namespace brevant
