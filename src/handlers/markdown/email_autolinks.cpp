#include "handlers/markdown/email_autolinks.h"

namespace brevant::markdown {

namespace {

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLocalPartChar(char c) { return isAlnum(c) || c == '.' || c == '+' || c == '-' || c == '_'; }

// The end of the domain that starts after the "@" at `at`, or `at` when there is no valid one.
size_t domainEnd(std::string_view text, size_t at) {
  size_t end = at + 1;
  int dots = 0;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (isAlnum(c) || c == '-' || c == '_') continue;
    if (c == '.' && end + 1 < text.size() && isAlnum(text[end + 1])) {
      ++dots;
      continue;
    }
    if (c == '@') return at;  // a second "@": no address here
    break;
  }
  if (end - at < 2 || dots == 0 || !isAlpha(text[end - 1])) return at;
  return end;
}

}  // namespace

TextSpan findEmailAddress(std::string_view text, size_t from) {
  for (size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t begin = at;
    while (begin > from && isLocalPartChar(text[begin - 1])) --begin;
    if (begin == at) continue;
    size_t end = domainEnd(text, at);
    if (end != at) return {begin, end};
  }
  return {};
}

}  // namespace brevant::markdown
