/*
 * Turns headings into ids that are unique on the page. takeExplicitHeadingId() cuts a trailing
 * {#id} out of the heading, so it has to run before headingText() for the marker to stay out of
 * the collected text. HeadingIds::next() then uses the explicit id as written, or derives one from
 * the text, and passes both kinds through the page-wide check. Its result depends on the headings
 * before it, so calls follow document order.
 */
#include "handlers/markdown/heading_ids.h"

#include <cmark-gfm/node.h>

#include "base/utf8.h"
#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/math_syntax.h"

namespace brevant::markdown {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string headingIdFromText(std::string_view text) {
  std::string id;
  id.reserve(text.size());
  // A separator is only noted here and written before the next letter or digit. Runs thus give one
  // dash, and none appears at either end: "  Hello, World!" becomes "hello-world".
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
    Utf8Rune decoded = decodeUtf8(text.substr(i));
    i += decoded.length;
    char32_t cp = decoded.rune;
    if (!isLetterOrDigitRune(cp)) {
      dashPending = true;
      continue;
    }
    if (dashPending && !id.empty()) id.push_back('-');
    dashPending = false;
    appendUtf8(id, lowerRune(cp));
  }
  // Text without a letter or digit still needs a usable id.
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
  // The first "}" after the opening must also be the last character before trailing blanks. "Intro
  // {#top}" has open 6 and close 11, giving "top" and leaving "Intro"; "{#a} {#b}" is left
  // unchanged.
  if (close != end - 1) return "";

  // Copied before the literal is replaced, since `text` points into the node.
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
    // Containers such as emphasis and links add nothing themselves, but the text inside them is
    // visited in turn.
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
  // `n` is a reference into the map, so the increment below is kept for the next equal base. After
  // two "Intro" headings, "Intro 1" finds its base "intro-1" taken and becomes "intro-1-1".
  int& n = nextSuffix_[base];
  std::string id = n == 0 ? base : base + "-" + std::to_string(n);
  while (automaticTaken_.count(id) != 0) id = base + "-" + std::to_string(++n);
  automaticTaken_.insert(id);
  return id;
}

// Then every id, explicit ones included, avoids the ids already on the page.
std::string HeadingIds::uniqueInPage(std::string id) {
  for (auto found = pageTaken_.find(id); found != pageTaken_.end(); found = pageTaken_.find(id)) {
    // The stored value is the last suffix given out for that id. With "a-1" and "a" on the page,
    // another "a" finds "a-1" taken, moves on to that id and ends as "a-1-1".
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
