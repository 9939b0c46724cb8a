#include "handlers/markdown/heading_ids.h"

#include <locale.h>
#include <wctype.h>

#include <cmark-gfm/node.h>

#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/math_syntax.h"

namespace brevant::markdown {

namespace {

// Unicode letter classes and lower-casing come from the C library's UTF-8 locale, made once.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Decodes one UTF-8 sequence at `i`; an invalid byte decodes as U+FFFD and counts one byte.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isLetterOrDigit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  if (cp == 0xFFFD) return false;
  locale_t locale = utf8Locale();
  return locale != nullptr && iswalnum_l(static_cast<wint_t>(cp), locale);
}

char32_t toLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  locale_t locale = utf8Locale();
  return locale != nullptr ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale)) : cp;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string headingIdFromText(std::string_view text) {
  std::string id;
  id.reserve(text.size());
  bool dashPending = false;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // the common case, without decoding or the locale
      ++i;
      bool lowerCase = byte >= 'a' && byte <= 'z', upperCase = byte >= 'A' && byte <= 'Z';
      if (!(lowerCase || upperCase || (byte >= '0' && byte <= '9'))) {
        dashPending = true;
        continue;
      }
      if (dashPending && !id.empty()) id.push_back('-');
      dashPending = false;
      id.push_back(static_cast<char>(upperCase ? byte + ('a' - 'A') : byte));
      continue;
    }
    char32_t cp = decodeUtf8(text, i);
    if (!isLetterOrDigit(cp)) {
      dashPending = true;
      continue;
    }
    if (dashPending && !id.empty()) id.push_back('-');
    dashPending = false;
    appendUtf8(id, toLower(cp));
  }
  return id.empty() ? "empty" : id;
}

std::string takeExplicitHeadingId(cmark_node* heading) {
  if (heading->as.heading.setext) return "";
  cmark_node* last = cmark_node_last_child(heading);
  if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) return "";
  std::string_view text = literalOf(last);
  size_t end = text.size();
  while (end > 0 && isBlank(text[end - 1])) --end;
  size_t open = text.find("{#");
  if (end == 0 || text[end - 1] != '}' || open == std::string_view::npos) return "";
  size_t close = text.find('}', open + 1);
  if (close != end - 1) return "";

  std::string id(text.substr(open + 2, close - open - 2));
  size_t keep = open;
  while (keep > 0 && isBlank(text[keep - 1])) --keep;
  // The node stays (emptied at worst): the renderer may be iterating over the heading.
  cmark_node_set_literal(last, std::string(text.substr(0, keep)).c_str());
  return id;
}

std::string headingText(cmark_node* heading) {
  std::string text;
  const MathNodeTypes& math = mathNodeTypes();
  cmark_iter* iter = cmark_iter_new(heading);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      text.append(literalOf(node));
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      text.push_back(' ');
    } else if (type == math.inlineMath || type == math.displayMath) {
      text.append(mathText(node));
    }
  }
  cmark_iter_free(iter);
  return text;
}

std::string HeadingIds::next(std::string_view explicitId, std::string_view text) {
  std::string id = explicitId.empty() ? uniqueAutomatic(headingIdFromText(text)) : std::string(explicitId);
  return uniqueInPage(std::move(id));
}

// Automatic ids first avoid each other: "intro", "intro-1", "intro-2"... The search for a base goes
// on where it last stopped (taken ids stay taken), so many equal headings cost no more than others.
std::string HeadingIds::uniqueAutomatic(std::string base) {
  int& n = nextSuffix_[base];
  std::string id = n == 0 ? base : base + "-" + std::to_string(n);
  while (automaticTaken_.count(id) != 0) id = base + "-" + std::to_string(++n);
  automaticTaken_.insert(id);
  return id;
}

// Then every id, explicit ones included, avoids the ids already on the page.
std::string HeadingIds::uniqueInPage(std::string id) {
  for (auto found = pageTaken_.find(id); found != pageTaken_.end(); found = pageTaken_.find(id)) {
    std::string candidate = id + "-" + std::to_string(found->second + 1);
    if (pageTaken_.count(candidate) == 0) {
      found->second += 1;
      id = std::move(candidate);
    } else {
      id += "-1";
    }
  }
  pageTaken_.emplace(id, 0);
  return id;
}

}  // namespace brevant::markdown
