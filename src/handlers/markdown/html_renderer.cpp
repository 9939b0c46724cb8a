/*
 * Turns a parsed Markdown tree into HTML by walking it node by node and appending to one output
 * string. The walk in render visits a container twice, once to open it and once to close it, and a
 * leaf once; each visit goes to the alt-text, extension, block or inline writer. What a node
 * writes can depend on its siblings and parent, and on state kept between visits: the depth of
 * open links and images, and the column and body of the current table. Counters raised on entry
 * are lowered on exit, so the visits must stay paired. Headings must be met in document order,
 * because each id depends on those handed out before.
 */
#include "handlers/markdown/html_renderer.h"

#include <cmark-gfm-core-extensions.h>

#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/email_autolinks.h"
#include "handlers/markdown/html_escape.h"
#include "handlers/markdown/node_marks.h"

namespace brevant::markdown {

namespace {

// Bytes of 0x80 and above are not matched, so letters outside ASCII count as non-word characters
// in touchesWord and as separators in footnoteSlug.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Accepts null, so callers can pass a missing sibling or parent straight in.
bool isType(cmark_node* node, cmark_node_type type) {
  return node != nullptr && typeOf(node) == type;
}

// Emphasis whose marker sits inside a word (a*b*c) stays literal text. Underscores never reach this
// point: the parser does not open or close "_" emphasis next to a letter or digit.
bool touchesWord(cmark_node* emphasis) {
  // One word character on either side is enough: in "a*b* c" the text before ends in "a", so both
  // markers stay literal. renderInline asks once on entry and once on exit, and the two answers
  // must agree or a tag would be left unpaired; that holds because both look at the emphasis
  // node's outer neighbours, not at its children.
  cmark_node* prev = previousOf(emphasis);
  if (isType(prev, CMARK_NODE_TEXT)) {
    std::string_view text = literalOf(prev);
    // The empty check comes first because back() on an empty view is undefined, and a text node
    // can be empty, for instance after takeExplicitHeadingId.
    if (!text.empty() && isAsciiAlnum(text.back())) return true;
  }
  cmark_node* next = nextOf(emphasis);
  if (isType(next, CMARK_NODE_TEXT)) {
    std::string_view text = literalOf(next);
    if (!text.empty() && isAsciiAlnum(text.front())) return true;
  }
  return false;
}

// Paragraphs written without <p>: in tight lists, in terms and tight definitions, and the only
// paragraph of a footnote.
bool isTightParagraph(cmark_node* paragraph) {
  if (markOf(paragraph) == NodeMark::TightParagraph) return true;
  cmark_node* parent = parentOf(paragraph);
  if (parent == nullptr) return false;
  cmark_node_type parentType = typeOf(parent);
  if (parentType == CMARK_NODE_ITEM) {
    cmark_node* list = parentOf(parent);
    // Tightness is a property of the whole list, so the paragraph has to look two levels up, past
    // its item.
    return list != nullptr && cmark_node_get_list_tight(list);
  }
  if (parentType == CMARK_NODE_FOOTNOTE_DEFINITION) {
    // First child and no next sibling together mean the only child; a footnote with a second block
    // of any kind keeps its <p> tags.
    return firstChildOf(parent) == paragraph && nextOf(paragraph) == nullptr;
  }
  return false;
}

// Containers whose first and last paragraph touch the container's tags without a line feed.
bool isItemLike(cmark_node* node) {
  return isType(node, CMARK_NODE_ITEM) || isType(node, CMARK_NODE_FOOTNOTE_DEFINITION) ||
         (isType(node, CMARK_NODE_CUSTOM_BLOCK) && markOf(node) == NodeMark::Definition);
}

// The letters are the column alignments that cmark-gfm's table extension reports. A column without
// alignment falls to the default and adds nothing to the tag.
const char* alignmentAttribute(uint8_t alignment) {
  switch (alignment) {
    case 'l': return " align=\"left\"";
    case 'c': return " align=\"center\"";
    case 'r': return " align=\"right\"";
    default: return "";
  }
}

}  // namespace

bool isRelativeLink(std::string_view url) {
  if (url.empty() || url[0] == '#') return true;
  // "//host/x" names another host under the current scheme, so a second slash makes the link
  // non-relative. The size test keeps a lone "/" from reading past its end.
  if (url[0] == '/') return url.size() == 1 || url[1] != '/';
  // A bare "page.html" is not matched here, so renderLink gives it target="_blank" just as it does
  // an absolute URL.
  return url.starts_with("./") || url.starts_with("../");
}

// "my note!" first becomes "my-note-" and then "my-note". Letter case is kept, so "A" and "a" give
// different fragments.
std::string footnoteSlug(std::string_view label) {
  std::string slug;
  bool inRun = false;
  for (char c : label) {
    if (isAsciiAlnum(c)) {
      slug.push_back(c);
      inRun = false;
    } else if (!inRun) {
      slug.push_back('-');
      inRun = true;
    }
  }
  if (slug.empty()) return slug;
  size_t first = slug.find_first_not_of('-');
  // A label made only of other bytes, such as "!!", has collapsed to "-" and stays so; a non-empty
  // label therefore never gives an empty slug.
  if (first == std::string::npos) return "-";
  size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

// The output string and the footnotes are held by reference and must outlive the renderer. Output
// is appended, so text already in the string stays in front.
HtmlRenderer::HtmlRenderer(std::string& out, Footnotes& footnotes)
    : out_(out), footnotes_(footnotes), syntax_(cmarkSyntax()), math_(mathNodeTypes()) {}

// Starts a new line only if one is needed: repeated calls add no blank lines, and empty output
// gets no leading line feed.
void HtmlRenderer::cr() {
  if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
}

namespace {

// Nodes that are entered but never exited, as cmark-gfm's iterator reports them.
bool isLeaf(cmark_node_type type) {
  // This list has to match the writers. Code, breaks and raw HTML are written without looking at
  // `entering`, so dropping one of them from here would print it twice. Math nodes are not listed,
  // which is why their writers test for entry.
  switch (type) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_FOOTNOTE_REFERENCE:  // has no children; only its entry is written
      return true;
    default:
      return false;
  }
}

}  // namespace

// Walks the tree depth first without recursion (trees may nest very deeply) and without the
// library's iterator, whose calls cost more than most of the work done per node.
void HtmlRenderer::render(cmark_node* document) {
  // The position is the pair of node and direction. A paragraph holding one text is visited as
  // paragraph entry, text, paragraph exit; the text has no next sibling, so the walk climbs back
  // to the parent.
  cmark_node* node = document;
  bool entering = true;
  while (true) {
    // The document ends with the cited footnotes, in number order (known once the rest is written).
    if (node == document && !entering) {
      // Asked at each exit of the document. A returned node is entered like any other, and when
      // its siblings run out the walk climbs to the document and asks again; null lets the loop
      // end.
      if (cmark_node* placed = footnotes_.placeDefinitions(document)) {
        node = placed;
        entering = true;
      }
    }
    cmark_node_type type = typeOf(node);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_FOOTNOTE_REFERENCE) {
      node = footnotes_.joinText(node);  // a reference without a definition reads as text
      // joinText may hand back another node or one of another type, so the type is read again
      // before choosing a writer.
      type = typeOf(node);
    }
    // Images are let through even inside a description, so that renderImage can count nested
    // entries and exits.
    if (altDepth_ > 0 && type != CMARK_NODE_IMAGE) {
      renderInAltText(node, type, entering);
    } else if (renderExtensionNode(node, type, entering)) {
      // done
    } else if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
      // Extension nodes also carry the block or inline bits, so renderExtensionNode must have had
      // its turn before this test.
      renderBlock(node, type, entering);
    } else {
      renderInline(node, type, entering);
    }
    if (entering && !isLeaf(type)) {
      // Children are looked up after the node was written, because renderHeading changes the text
      // below the heading on entry.
      cmark_node* child = firstChildOf(node);
      if (child != nullptr) {
        node = child;
      } else {
        // An empty container goes round the loop once more as an exit, so its closing tag is still
        // written.
        entering = false;  // the same node's exit
      }
      continue;
    }
    if (node == document) break;
    if (cmark_node* next = nextOf(node)) {
      node = next;
      entering = true;
    } else {
      node = parentOf(node);
      entering = false;
    }
  }
}

void HtmlRenderer::renderBlock(cmark_node* node, cmark_node_type type, bool entering) {
  switch (type) {
    case CMARK_NODE_DOCUMENT:
      break;
    case CMARK_NODE_BLOCK_QUOTE:
      cr();
      out_.append(entering ? "<blockquote>\n" : "</blockquote>\n");
      break;
    case CMARK_NODE_LIST: {
      bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      cr();
      if (entering) out_.append(ordered ? "<ol>\n" : "<ul>\n");
      else out_.append(ordered ? "</ol>\n" : "</ul>\n");
      break;
    }
    case CMARK_NODE_ITEM:
      if (entering) {
        cr();
        out_.append("<li>");
      } else {
        // No line feed before the closing tag: a tight item comes out as "<li>one</li>" on one
        // line.
        out_.append("</li>\n");
      }
      break;
    case CMARK_NODE_HEADING:
      renderHeading(node, entering);
      break;
    case CMARK_NODE_CODE_BLOCK: {
      cr();
      out_.append("<pre><code");
      std::string_view info = codeBlockInfo(node);
      // Only the first word of the info string names the language: "cpp numbers" gives
      // "language-cpp". Without a blank, find_first_of returns npos and substr takes the whole
      // string.
      size_t end = info.find_first_of(" \t");
      if (!info.empty() && end != 0) {
        out_.append(" class=\"language-");
        appendEscapedHtml(out_, info.substr(0, end));
        out_.push_back('"');
      }
      out_.push_back('>');
      appendEscapedHtml(out_, codeBlockText(node));
      out_.append("</code></pre>\n");
      break;
    }
    case CMARK_NODE_HTML_BLOCK:
      cr();
      out_.append(literalOf(node));
      cr();
      break;
    case CMARK_NODE_THEMATIC_BREAK:
      cr();
      out_.append("<hr>\n");
      break;
    case CMARK_NODE_PARAGRAPH:
      renderParagraph(node, entering);
      break;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      renderFootnoteDefinition(node, entering);
      break;
    case CMARK_NODE_CUSTOM_BLOCK:
      switch (markOf(node)) {
        case NodeMark::DefinitionList:
          cr();
          out_.append(entering ? "<dl>\n" : "</dl>\n");
          break;
        case NodeMark::Term:
          if (entering) cr();
          out_.append(entering ? "<dt>" : "</dt>\n");
          break;
        case NodeMark::Definition:
          if (entering) cr();
          out_.append(entering ? "<dd>" : "</dd>\n");
          break;
        default:
          // Custom blocks without one of these marks bring their own opening and closing text,
          // written unescaped.
          out_.append(entering ? cmark_node_get_on_enter(node) : cmark_node_get_on_exit(node));
          break;
      }
      break;
    default:
      break;
  }
}

bool HtmlRenderer::renderExtensionNode(cmark_node* node, cmark_node_type type, bool entering) {
  const CmarkSyntax& syntax = syntax_;
  const MathNodeTypes& math = math_;
  // Extension node types are numbered after the core ones (the last core number is that of footnotes).
  if ((type & ~CMARK_NODE_TYPE_MASK) <= (CMARK_NODE_FOOTNOTE_DEFINITION & ~CMARK_NODE_TYPE_MASK)) return false;
  // Extension types get their numbers at run time, when the extensions are registered, so they
  // cannot be switch labels and are compared one by one.
  if (type == syntax.tableType) {
    if (entering) {
      cr();
      out_.append("<table>\n");
      // The array belongs to the table node and is read while its cells are written. One set of
      // table fields is enough, since cells hold only inline content and tables cannot nest.
      alignments_ = cmark_gfm_extensions_get_table_alignments(node);
      columns_ = cmark_gfm_extensions_get_table_columns(node);
      tableBodyOpen_ = false;
    } else {
      // A table with just a header row never opened a body, so there is none to close.
      if (tableBodyOpen_) out_.append("</tbody>\n");
      out_.append("</table>\n");
      tableBodyOpen_ = false;
    }
  } else if (type == syntax.tableRowType) {
    renderTableRow(node, entering);
  } else if (type == syntax.tableCellType) {
    renderTableCell(node, entering);
  } else if (type == syntax.strikethroughType) {
    out_.append(entering ? "<del>" : "</del>");
  } else if (type == math.blockMath) {
    if (entering) {
      cr();
      out_.append("<p><span class=\"math display\">\\[");
      appendEscapedHtml(out_, mathText(node));
      out_.append("\\]</span></p>\n");
    }
  } else if (type == math.inlineMath || type == math.displayMath) {
    if (entering) appendMathHtml(out_, type == math.displayMath, mathText(node));
  } else {
    return false;
  }
  return true;
}

void HtmlRenderer::renderHeading(cmark_node* node, bool entering) {
  // Heading levels run from 1 to 6, so one digit is enough: level 2 gives '2'.
  char level = static_cast<char>('0' + cmark_node_get_heading_level(node));
  if (!entering) {
    out_.append("</h");
    out_.push_back(level);
    out_.append(">\n");
    return;
  }
  footnotes_.joinTextBelow(node);  // the id is made from the text as it will be written
  // Has to run before headingText and before the children are visited; otherwise "{#id}" would end
  // up in the generated id and in the visible heading.
  std::string explicitId = takeExplicitHeadingId(node);
  std::string id = headingIds_.next(explicitId, explicitId.empty() ? headingText(node) : std::string());
  cr();
  out_.append("<h");
  out_.push_back(level);
  out_.append(" id=\"");
  appendEscapedHtml(out_, id);
  out_.append("\">");
}

void HtmlRenderer::renderTableRow(cmark_node* node, bool entering) {
  bool header = cmark_gfm_extensions_get_table_row_is_header(node);
  if (entering) {
    cr();
    if (header) {
      out_.append("<thead>\n");
    } else if (!tableBodyOpen_) {
      // The first row that is not a header opens the body; the flag keeps later rows from opening
      // it again, and the table's exit closes it.
      out_.append("<tbody>\n");
      tableBodyOpen_ = true;
    }
    out_.append("<tr>\n");
    column_ = 0;
  } else {
    cr();
    out_.append("</tr>\n");
    if (header) out_.append("</thead>\n");
  }
}

void HtmlRenderer::renderTableCell(cmark_node* node, bool entering) {
  bool header = cmark_gfm_extensions_get_table_row_is_header(parentOf(node));
  if (entering) {
    out_.append(header ? "<th" : "<td");
    // The bound keeps a row with more cells than the table has columns from reading past the
    // alignment array.
    if (alignments_ != nullptr && column_ < columns_) out_.append(alignmentAttribute(alignments_[column_]));
    out_.push_back('>');
  } else {
    out_.append(header ? "</th>\n" : "</td>\n");
    ++column_;
  }
}

void HtmlRenderer::renderParagraph(cmark_node* node, bool entering) {
  if (isTightParagraph(node)) return;
  cmark_node* parent = parentOf(node);
  bool edgeOfItem = isItemLike(parent);
  if (entering) {
    // The first paragraph follows "<li>" directly and the last one meets "</li>" directly: a loose
    // item with two paragraphs gives "<li><p>a</p>", a line feed, then "<p>b</p></li>".
    if (!(edgeOfItem && previousOf(node) == nullptr)) cr();
    out_.append("<p>");
  } else {
    out_.append("</p>");
    if (!(edgeOfItem && nextOf(node) == nullptr)) out_.push_back('\n');
  }
}

void HtmlRenderer::renderFootnoteDefinition(cmark_node* node, bool entering) {
  if (entering) {
    // The list wrapper is opened by the first definition of a run of siblings and closed by the
    // last, so the definitions must stand next to each other to share one list.
    if (!isType(previousOf(node), CMARK_NODE_FOOTNOTE_DEFINITION)) {
      cr();
      out_.append("<div class=\"footnotes\">\n\n<hr>\n\n<ol>\n");
    }
    out_.append("<li id=\"fn:");
    appendEscapedHtml(out_, footnoteSlug(literalOf(node)));
    out_.append("\">");
  } else {
    out_.append("</li>\n");
    if (!isType(nextOf(node), CMARK_NODE_FOOTNOTE_DEFINITION)) out_.append("</ol>\n\n</div>\n");
  }
}

void HtmlRenderer::renderInline(cmark_node* node, cmark_node_type type, bool entering) {
  switch (type) {
    case CMARK_NODE_TEXT:
      renderText(node);
      break;
    case CMARK_NODE_SOFTBREAK:
      out_.push_back('\n');
      break;
    case CMARK_NODE_LINEBREAK:
      out_.append("<br>\n");
      break;
    case CMARK_NODE_CODE:
      out_.append("<code>");
      appendEscapedHtml(out_, literalOf(node));
      out_.append("</code>");
      break;
    case CMARK_NODE_HTML_INLINE:
      out_.append(literalOf(node));
      break;
    case CMARK_NODE_EMPH:
      if (touchesWord(node)) out_.push_back('*');
      else out_.append(entering ? "<em>" : "</em>");
      break;
    case CMARK_NODE_STRONG:
      if (touchesWord(node)) out_.append("**");
      else out_.append(entering ? "<strong>" : "</strong>");
      break;
    case CMARK_NODE_LINK:
      renderLink(node, entering);
      break;
    case CMARK_NODE_IMAGE:
      renderImage(node, entering);
      break;
    case CMARK_NODE_FOOTNOTE_REFERENCE:
      if (entering) renderFootnoteReference(node);
      break;
    case CMARK_NODE_CUSTOM_INLINE:
      out_.append(entering ? cmark_node_get_on_enter(node) : cmark_node_get_on_exit(node));
      break;
    default:
      break;
  }
}

// Text of an image description: the alt attribute holds plain escaped text only.
void HtmlRenderer::renderInAltText(cmark_node* node, cmark_node_type type, bool entering) {
  // Containers write nothing themselves but their children are still visited, so "*a* b" in a
  // description becomes "a b". Raw inline HTML is dropped, as no branch takes it.
  if (!entering) return;
  const MathNodeTypes& math = math_;
  if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
    appendEscapedHtml(out_, literalOf(node));
  } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
    out_.push_back(' ');
  } else if (type == math.inlineMath || type == math.displayMath) {
    appendEscapedHtml(out_, mathText(node));
  } else if (type == CMARK_NODE_FOOTNOTE_REFERENCE) {
    appendEscapedHtml(out_, footnotes_.numberOf(node));
  }
}

void HtmlRenderer::renderText(cmark_node* node) {
  std::string_view text = literalOf(node);
  // Tells the punctuation code that a line break borders this text; 0 stands for any other
  // neighbour or none.
  char before = isType(previousOf(node), CMARK_NODE_SOFTBREAK) ? '\n' : 0;
  char after = isType(nextOf(node), CMARK_NODE_SOFTBREAK) ? '\n' : 0;
  // Addresses become links, except inside a link; the text on either side meets the link's markup.
  TextSpan email = linkDepth_ == 0 ? findEmailAddress(text, 0) : TextSpan{};
  while (email.begin != email.end) {
    smart_.appendText(out_, text.substr(0, email.begin), before, 0);
    std::string_view address = text.substr(email.begin, email.end - email.begin);
    out_.append("<a href=\"mailto:");
    appendEscapedHref(out_, address);
    out_.append("\" target=\"_blank\">");
    appendEscapedHtml(out_, address);
    out_.append("</a>");
    text.remove_prefix(email.end);
    before = 0;
    email = findEmailAddress(text, 0);
  }
  // Writes what follows the last address, or the whole text when there was none; only this piece
  // touches the real next sibling, so only it gets `after`.
  smart_.appendText(out_, text, before, after);
}

void HtmlRenderer::renderLink(cmark_node* node, bool entering) {
  if (!entering) {
    --linkDepth_;
    out_.append("</a>");
    return;
  }
  ++linkDepth_;
  std::string_view url = linkUrl(node);
  out_.append("<a href=\"");
  appendEscapedHref(out_, url);
  out_.push_back('"');
  if (!isRelativeLink(url)) out_.append(" target=\"_blank\"");
  std::string_view title = linkTitle(node);
  if (!title.empty()) {
    out_.append(" title=\"");
    appendEscapedHtml(out_, title);
    out_.push_back('"');
  }
  out_.push_back('>');
}

void HtmlRenderer::renderImage(cmark_node* node, bool entering) {
  if (entering) {
    // Only the outermost image writes a tag. With one image inside another the depth goes 1, 2, 1,
    // 0: the inner entry and exit return early, and its text joins the outer alt attribute, which
    // stays open until the outer exit.
    if (altDepth_++ > 0) return;
    out_.append("<img src=\"");
    appendEscapedHref(out_, linkUrl(node));
    out_.append("\" alt=\"");
    return;
  }
  if (--altDepth_ > 0) return;
  out_.push_back('"');
  std::string_view title = linkTitle(node);
  if (!title.empty()) {
    out_.append(" title=\"");
    appendEscapedHtml(out_, title);
    out_.push_back('"');
  }
  out_.append(" />");
}

void HtmlRenderer::renderFootnoteReference(cmark_node* node) {
  const cmark_node* definition = footnotes_.definitionOf(node);
  // The slug is made from the definition's label, the same input renderFootnoteDefinition uses, so
  // "#fn:x" here meets id "fn:x" there.
  std::string slug = definition != nullptr ? footnoteSlug(literalOf(definition)) : std::string();
  std::string number = footnotes_.numberOf(node);
  out_.append("<sup class=\"footnote-ref\" id=\"fnref:");
  appendEscapedHtml(out_, slug);
  out_.append("\"><a href=\"#fn:");
  appendEscapedHtml(out_, slug);
  out_.append("\">");
  appendEscapedHtml(out_, number);
  out_.append("</a></sup>");
}

}  // namespace brevant::markdown
