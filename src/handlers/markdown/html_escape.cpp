#include "handlers/markdown/html_escape.h"

#include <array>

namespace brevant::markdown {

namespace {

// The bytes a URL may carry as they are; everything else is percent-encoded. "&" and "'" are legal
// in URLs but not inside a quoted attribute, so they are written as entities instead.
constexpr std::array<bool, 256> urlSafeBytes() {
  std::array<bool, 256> safe{};
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (char c : std::string_view("-_.+!*(),%#@?=;:/$~")) safe[static_cast<unsigned char>(c)] = true;
  return safe;
}

constexpr std::array<bool, 256> kUrlSafe = urlSafeBytes();

}  // namespace

void appendEscapedHtml(std::string& out, std::string_view text) {
  size_t mark = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(mark, i - mark));
    out.append(entity);
    mark = i + 1;
  }
  out.append(text.substr(mark));
}

void appendEscapedHref(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t mark = 0;
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (kUrlSafe[c]) continue;
    out.append(url.substr(mark, i - mark));
    if (c == '&') {
      out.append("&amp;");
    } else if (c == '\'') {
      out.append("&#x27;");
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    mark = i + 1;
  }
  out.append(url.substr(mark));
}

}  // namespace brevant::markdown
