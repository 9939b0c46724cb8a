#include "base/path.h"

namespace brevant {

namespace {

// Appends the cleaned elements of `path` to `out`, which holds "/" for a rooted path and is empty for
// a relative one. One pass: a ".." element takes back the last element written, unless nothing is left
// to take back (then it is kept for a relative path and dropped at the root). `floor` is where the
// elements that may be taken back begin.
void appendCleaned(std::string& out, std::string_view path, bool rooted) {
  size_t floor = out.size();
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
}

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

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string cleanPath(std::string_view path) {
  const bool rooted = isAbsolutePath(path);
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  appendCleaned(out, path, rooted);
  if (out.empty()) out.push_back('.');
  return out;
}

std::string cleanRequestPath(std::string_view path) {
  std::string out = "/";
  out.reserve(path.size() + 1);
  appendCleaned(out, path, true);
  if (!path.empty() && path.back() == '/' && out.size() > 1) out.push_back('/');
  return out;
}

std::string joinPath(std::string_view base, std::string_view name) {
  if (base.empty() && name.empty()) return "";
  if (base.empty()) return cleanPath(name);
  if (name.empty()) return cleanPath(base);
  std::string joined;
  joined.reserve(base.size() + 1 + name.size());
  joined.append(base);
  joined.push_back('/');
  joined.append(name);
  return cleanPath(joined);
}

std::string joinUnderBase(std::string_view base, std::string_view requestPath) {
  if (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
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
  return joinPath(base, requestPath);
}

std::string parentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace brevant
