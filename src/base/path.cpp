#include "base/path.h"

#include <vector>

namespace platform {

namespace {
constexpr char kSeparator = '/';
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kSeparator; }

std::string cleanPath(std::string_view path) {
  const bool rooted = isAbsolutePath(path);
  std::vector<std::string_view> kept;
  size_t leadingDotDots = 0;  // ".." elements of a relative path that had nothing left to remove
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(kSeparator, pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
      else if (!rooted) ++leadingDotDots;
      continue;
    }
    kept.push_back(element);
  }

  std::string out;
  if (rooted) out.push_back(kSeparator);
  for (size_t i = 0; i < leadingDotDots; ++i) {
    if (i > 0) out.push_back(kSeparator);
    out += "..";
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 || leadingDotDots > 0) out.push_back(kSeparator);
    out.append(kept[i]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(kSeparator);
    joined.append(part);
  }
  if (joined.empty()) return joined;
  return cleanPath(joined);
}

}  // namespace platform
