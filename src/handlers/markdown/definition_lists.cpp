#include "handlers/markdown/definition_lists.h"

#include <cmark-gfm/chunk.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/node_marks.h"

namespace brevant::markdown {

namespace {

// Inline text may point into the paragraph's own buffer, which goes away when the paragraph is emptied
// and freed: its nodes get copies (cmark_node_own leaves out footnote labels).
void ownText(cmark_node* paragraph) {
  cmark_node_own(paragraph);
  cmark_iter* iter = cmark_iter_new(paragraph);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_REFERENCE) {
      cmark_chunk_to_cstr(cmark_node_mem(node), &node->as.literal);
    }
  }
  cmark_iter_free(iter);
}

// One line of a paragraph: its first and last inline node (soft breaks separate lines).
struct Line {
  cmark_node* first;
  cmark_node* last;
};

std::vector<Line> linesOf(cmark_node* paragraph) {
  std::vector<Line> lines;
  cmark_node* start = cmark_node_first_child(paragraph);
  for (cmark_node* node = start; node != nullptr; node = cmark_node_next(node)) {
    if (cmark_node_get_type(node) != CMARK_NODE_SOFTBREAK) continue;
    if (start != node) lines.push_back({start, cmark_node_previous(node)});
    start = cmark_node_next(node);
  }
  if (start != nullptr) lines.push_back({start, cmark_node_last_child(paragraph)});
  return lines;
}

// A new paragraph holding lines [from, to) of `lines`, moved out of their paragraph with the breaks
// between them.
cmark_node* paragraphOfLines(const std::vector<Line>& lines, size_t from, size_t to) {
  cmark_node* paragraph = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, cmark_node_mem(lines[from].first));
  cmark_node* last = lines[to - 1].last;
  for (cmark_node* node = lines[from].first; node != nullptr;) {
    cmark_node* next = cmark_node_next(node);
    cmark_node_append_child(paragraph, node);
    if (node == last) break;
    node = next;
  }
  return paragraph;
}

// Removes the leading ":" and the blanks after it from a definition's paragraph.
void dropDefinitionMarker(cmark_node* paragraph) {
  cmark_node* text = cmark_node_first_child(paragraph);
  std::string_view literal = literalOf(text);
  size_t start = 1;
  while (start < literal.size() && (literal[start] == ' ' || literal[start] == '\t')) ++start;
  if (start == literal.size()) {
    cmark_node_free(text);
  } else {
    cmark_node_set_literal(text, std::string(literal.substr(start)).c_str());
  }
}

// Drops soft breaks left at the end of a paragraph whose last lines were moved away; frees the
// paragraph when nothing is left. Returns false when it was freed.
bool trimParagraph(cmark_node* paragraph) {
  for (cmark_node* last = cmark_node_last_child(paragraph);
       last != nullptr && cmark_node_get_type(last) == CMARK_NODE_SOFTBREAK; last = cmark_node_last_child(paragraph)) {
    cmark_node_free(last);
  }
  if (cmark_node_first_child(paragraph) != nullptr) return true;
  cmark_node_free(paragraph);
  return false;
}

bool isDefinitionList(cmark_node* node) { return node != nullptr && markOf(node) == NodeMark::DefinitionList; }

// The list that entries placed after `anchor` join: `anchor` when it is a definition list, else a new
// list inserted after it.
cmark_node* listAfter(cmark_node* anchor) {
  if (isDefinitionList(anchor)) return anchor;
  cmark_node* list = newMarkedBlock(NodeMark::DefinitionList, cmark_node_mem(anchor));
  cmark_node_insert_after(anchor, list);
  return list;
}

void appendTerm(cmark_node* list, const std::vector<Line>& lines, size_t index) {
  cmark_node* term = newMarkedBlock(NodeMark::Term, cmark_node_mem(list));
  cmark_node* paragraph = paragraphOfLines(lines, index, index + 1);
  setMark(paragraph, NodeMark::TightParagraph);
  cmark_node_append_child(term, paragraph);
  cmark_node_append_child(list, term);
}

// Appends a definition for every line of [from, end) that starts one; the lines up to the next such
// line continue it.
void appendDefinitions(cmark_node* list, const std::vector<Line>& lines, size_t from, bool tight) {
  for (size_t start = from; start < lines.size();) {
    size_t end = start + 1;
    while (end < lines.size() && !startsDefinition(lines[end].first)) ++end;
    cmark_node* definition = newMarkedBlock(NodeMark::Definition, cmark_node_mem(list));
    cmark_node* paragraph = paragraphOfLines(lines, start, end);
    if (tight) setMark(paragraph, NodeMark::TightParagraph);
    dropDefinitionMarker(paragraph);
    cmark_node_append_child(definition, paragraph);
    cmark_node_append_child(list, definition);
    start = end;
  }
}

// "Term\n: definition..." inside one paragraph, the term on line `termLine`.
void buildTight(cmark_node* paragraph, const std::vector<Line>& lines, size_t termLine) {
  cmark_node* previous = cmark_node_previous(paragraph);
  cmark_node* anchor = (termLine == 0 && isDefinitionList(previous)) ? previous : paragraph;
  cmark_node* list = listAfter(anchor);
  appendTerm(list, lines, termLine);
  appendDefinitions(list, lines, termLine + 1, true);
  trimParagraph(paragraph);
}

// A paragraph beginning with ": " after a paragraph or a definition list. Returns false (and changes
// nothing) when there is no term to define.
bool buildLoose(cmark_node* paragraph, const std::vector<Line>& lines) {
  cmark_node* previous = cmark_node_previous(paragraph);
  cmark_node* list = nullptr;
  if (isDefinitionList(previous)) {
    list = previous;
  } else if (previous != nullptr && cmark_node_get_type(previous) == CMARK_NODE_PARAGRAPH &&
             markOf(previous) == NodeMark::None) {
    ownText(previous);
    std::vector<Line> termLines = linesOf(previous);
    cmark_node* beforeTerm = cmark_node_previous(previous);
    cmark_node* anchor = (termLines.size() == 1 && isDefinitionList(beforeTerm)) ? beforeTerm : previous;
    list = listAfter(anchor);
    appendTerm(list, termLines, termLines.size() - 1);
    trimParagraph(previous);
  } else {
    return false;
  }
  appendDefinitions(list, lines, 0, false);
  return true;
}

bool holdsCandidateLine(cmark_node* paragraph, const std::vector<int>& lines) {
  auto it = std::lower_bound(lines.begin(), lines.end(), cmark_node_get_start_line(paragraph));
  return it != lines.end() && *it <= cmark_node_get_end_line(paragraph);
}

bool hasDefinitionLine(cmark_node* paragraph) {
  bool lineStart = true;
  for (cmark_node* node = cmark_node_first_child(paragraph); node != nullptr; node = cmark_node_next(node)) {
    if (lineStart && startsDefinition(node)) return true;
    lineStart = cmark_node_get_type(node) == CMARK_NODE_SOFTBREAK;
  }
  return false;
}

bool isLinePrefixByte(char c) {
  return c == ' ' || c == '\t' || c == '>' || c == '-' || c == '*' || c == '+' || c == '.' || c == ')' ||
         (c >= '0' && c <= '9');
}

}  // namespace

bool startsDefinition(cmark_node* text) {
  if (text == nullptr || cmark_node_get_type(text) != CMARK_NODE_TEXT) return false;
  std::string_view literal = literalOf(text);
  return literal.size() >= 2 && literal[0] == ':' && (literal[1] == ' ' || literal[1] == '\t');
}

// Line ends in `text`: "\n", "\r\n" and a lone "\r". `newlineFollows` tells whether the byte after
// `text` is "\n" (then a "\r" at its end is half of a "\r\n" counted later).
int countLineEnds(std::string_view text, bool newlineFollows) {
  int count = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++count;
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    bool pairs = at + 1 < text.size() ? text[at + 1] == '\n' : newlineFollows;
    if (!pairs) ++count;
  }
  return count;
}

std::vector<int> definitionLineCandidates(std::string_view document) {
  std::vector<int> lines;
  int line = 1;
  size_t counted = 0;  // line ends before this offset are counted in `line`
  for (size_t colon = document.find(':'); colon != std::string_view::npos; colon = document.find(':', colon + 1)) {
    if (colon + 1 >= document.size() || (document[colon + 1] != ' ' && document[colon + 1] != '\t')) continue;
    size_t i = colon;
    while (i > 0 && isLinePrefixByte(document[i - 1])) --i;
    if (i != 0 && document[i - 1] != '\n' && document[i - 1] != '\r') continue;
    line += countLineEnds(document.substr(counted, i - counted), document.substr(i).starts_with("\n"));
    counted = i;
    lines.push_back(line);
  }
  return lines;
}

bool mayHoldDefinitionList(cmark_node* paragraph, const std::vector<int>& candidateLines) {
  return holdsCandidateLine(paragraph, candidateLines) && hasDefinitionLine(paragraph);
}

void buildDefinitionLists(const std::vector<cmark_node*>& paragraphs) {
  for (cmark_node* paragraph : paragraphs) {
    std::vector<Line> lines = linesOf(paragraph);
    if (lines.empty()) continue;
    ownText(paragraph);
    if (startsDefinition(lines[0].first)) {
      if (buildLoose(paragraph, lines)) trimParagraph(paragraph);
      continue;
    }
    for (size_t k = 1; k < lines.size(); ++k) {
      if (startsDefinition(lines[k].first)) {
        buildTight(paragraph, lines, k - 1);
        break;
      }
    }
  }
}

}  // namespace brevant::markdown
