#include "handlers/files/disk_path.h"

namespace brevant::files {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // One pass writing into `out`: a ".." element takes back the last element written, unless nothing
  // is left to take back (then it is kept for a relative path and dropped at the root). `floor` is
  // where the elements that may be taken back begin.
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  size_t floor = 0;
  if (rooted) {
    out.push_back('/');
    floor = 1;
  }
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = n;
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.size() > floor) {
        size_t cut = out.size() - 1;
        while (cut > floor && out[cut] != '/') --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(part);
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
