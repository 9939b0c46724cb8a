#include "handlers/markdown/page_title.h"

#include <array>

namespace brevant {

namespace {

// The white-space characters of Unicode, as UTF-8. A byte-order mark is not among them.
constexpr std::array<std::string_view, 24> kUnicodeSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",       // next line
    "\xC2\xA0",       // no-break space
    "\xE1\x9A\x80",   // ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // en quad .. hair space
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // line and paragraph separators
    "\xE2\x80\xAF",                  // narrow no-break space
    "\xE2\x81\x9F",                  // medium mathematical space
};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

size_t leadingSpaceLength(std::string_view s) {
  for (std::string_view space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return s.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

size_t trailingSpaceLength(std::string_view s) {
  for (std::string_view space : kUnicodeSpaces) {
    if (s.ends_with(space)) return space.size();
  }
  return s.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::string_view trimSpace(std::string_view s) {
  for (size_t n; (n = leadingSpaceLength(s)) != 0;) s.remove_prefix(n);
  for (size_t n; (n = trailingSpaceLength(s)) != 0;) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string extractTitle(std::string_view document) {
  while (true) {
    size_t end = document.find('\n');
    std::string_view line = trimSpace(document.substr(0, end));
    if (line.starts_with("# ")) return std::string(line.substr(2));
    if (end == std::string_view::npos) return "";
    document.remove_prefix(end + 1);
  }
}

}  // namespace brevant
