#include "handlers/files/disk_path.h"

#include <vector>

namespace brevant::files {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string joinUnderBase(std::string_view base, std::string_view requestPath) {
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  if (base.empty() && requestPath.empty()) return "";
  std::string joined(base);
  if (!requestPath.empty()) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(requestPath);
  }
  return cleanPath(joined);
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace brevant::files
