#include "handlers/markdown/list_markers.h"

#include <algorithm>

#include "handlers/markdown/cmark_access.h"

namespace brevant::markdown {

namespace {

// Offsets where the lines of `document` start, counted as the block parser counts them ("\n",
// "\r\n" and a lone "\r" end a line); entry 0 is line 1.
std::vector<size_t> lineStarts(std::string_view document) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < document.size(); ++i) {
    char c = document[i];
    if (c == '\r' && i + 1 < document.size() && document[i + 1] == '\n') ++i;
    if (c == '\n' || c == '\r') starts.push_back(i + 1);
  }
  return starts;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The offset of the character that makes the marker of `item` a marker: the bullet, or the "." or ")"
// after the number. npos when the text there is not a marker (the parser counts columns in its own
// copy of the line, where a NUL byte before the marker has become three bytes).
size_t markerCharacter(cmark_node* item, std::string_view document, const std::vector<size_t>& starts) {
  int line = cmark_node_get_start_line(item);
  int column = cmark_node_get_start_column(item);
  if (line < 1 || static_cast<size_t>(line) > starts.size() || column < 1) return std::string_view::npos;
  size_t at = starts[line - 1] + static_cast<size_t>(column - 1);
  if (at >= document.size()) return std::string_view::npos;
  char c = document[at];
  if (c == '-' || c == '+' || c == '*') return at;
  if (!isDigit(c)) return std::string_view::npos;
  while (at < document.size() && isDigit(document[at])) ++at;
  if (at < document.size() && (document[at] == '.' || document[at] == ')')) return at;
  return std::string_view::npos;
}

struct Run {
  std::string_view document;
  const std::vector<size_t>& starts;
  std::vector<size_t>& offsets;
  int lastLine;  // the last line that went on the paragraph
};

// Takes the items of `list` into the paragraph while they continue it line after line; false when the
// run ends inside the list.
bool joinItems(cmark_node* list, Run& run) {
  for (cmark_node* item = firstChildOf(list); item != nullptr; item = nextOf(item)) {
    cmark_node* content = firstChildOf(item);
    // An empty item ("-" alone) under a paragraph line is not text either: the parser decides.
    if (cmark_node_get_start_line(item) != run.lastLine + 1 || content == nullptr) return false;
    size_t marker = markerCharacter(item, run.document, run.starts);
    if (marker == std::string_view::npos) return false;
    run.offsets.push_back(marker);
    if (typeOf(content) != CMARK_NODE_PARAGRAPH) return false;
    run.lastLine = cmark_node_get_end_line(content);
    cmark_node* nested = nextOf(content);
    if (nested == nullptr) continue;
    if (typeOf(nested) != CMARK_NODE_LIST || nextOf(nested) != nullptr) return false;
    if (!joinItems(nested, run)) return false;
  }
  return true;
}

}  // namespace

bool followsParagraphLine(cmark_node* list) {
  cmark_node* previous = previousOf(list);
  cmark_node* parent = parentOf(list);
  return previous != nullptr && typeOf(previous) == CMARK_NODE_PARAGRAPH &&
         (parent == nullptr || typeOf(parent) != CMARK_NODE_ITEM) &&
         cmark_node_get_end_line(previous) + 1 == cmark_node_get_start_line(list);
}

std::vector<size_t> markersToKeepAsText(const std::vector<cmark_node*>& lists, std::string_view document) {
  std::vector<size_t> offsets;
  if (lists.empty()) return offsets;
  std::vector<size_t> starts = lineStarts(document);
  for (cmark_node* list : lists) {
    Run run{document, starts, offsets, cmark_node_get_end_line(previousOf(list))};
    joinItems(list, run);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

std::string withBackslashesAt(std::string_view document, const std::vector<size_t>& offsets) {
  std::string text;
  text.reserve(document.size() + offsets.size());
  size_t copied = 0;
  for (size_t at : offsets) {
    text.append(document.substr(copied, at - copied));
    text.push_back('\\');
    copied = at;
  }
  text.append(document.substr(copied));
  return text;
}

}  // namespace brevant::markdown
