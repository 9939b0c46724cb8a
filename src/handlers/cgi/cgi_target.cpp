/*
 * Takes the folder from the first path segment and builds the target only once that name has been
 * accepted.
 */
#include "handlers/cgi/cgi_target.h"

#include "base/folium.h"
#include "base/path.h"

namespace brevant {

std::optional<CgiTarget> resolveCgiTarget(std::string_view cleanedPath, std::string_view baseDir) {
  std::string_view rest = cleanedPath;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  size_t slash = rest.find('/');
  // A trailing slash is enough to get past this: "/folguide/" gives slash 8 and folder "folguide".
  if (slash == std::string_view::npos) return std::nullopt;  // a single segment
  std::string_view folder = rest.substr(0, slash);
  if (!isFoliumName(folder)) return std::nullopt;

  CgiTarget target;
  target.folderName = std::string(folder);
  target.folderRoot = joinPath(baseDir, folder);
  target.programPath = joinUnderBase(baseDir, cleanedPath);
  return target;
}

}  // namespace brevant
