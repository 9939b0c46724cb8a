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

namespace {

// True when cleaning `path` could not change it: relative, no empty, "." or ".." element. The request
// paths the router hands over are nearly always like that.
bool isPlainRelative(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether `base` is already clean, remembered per thread for the one base a server has.
bool isCleanBase(std::string_view base) {
  thread_local std::string lastBase;
  thread_local bool lastClean = false;
  if (base != lastBase || lastBase.empty()) {
    lastBase.assign(base);
    lastClean = !base.empty() && cleanPath(base) == base;
  }
  return lastClean;
}

}  // namespace

std::string joinUnderBase(std::string_view base, std::string_view requestPath) {
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  if (base.empty() && requestPath.empty()) return "";
  if (isPlainRelative(requestPath) && isCleanBase(base)) {
    // Joining cannot make anything to clean: skip the cleaning pass.
    if (base == ".") return std::string(requestPath);
    std::string joined;
    joined.reserve(base.size() + 1 + requestPath.size());
    joined.append(base);
    if (joined.back() != '/') joined.push_back('/');
    joined.append(requestPath);
    return joined;
  }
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
