#include "handlers/markdown/math_syntax.h"

#include <cmark-gfm/buffer.h>
#include <cmark-gfm/chunk.h>

#include <string>

#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/html_escape.h"

namespace brevant::markdown {

namespace {

// Set on a block node once its closing "$$" was seen: the next line no longer belongs to it.
char closedMarker;

// The document of the parse running on this thread, and how far its line starts were counted.
struct DocumentCursor {
  std::string_view text;
  bool lastPairKnown = false;
  size_t lastPair = std::string_view::npos;  // offset of the last "$$" in the document, once known
  int line = 1;                              // line number whose start is `lineStart`
  size_t lineStart = 0;
};

thread_local DocumentCursor currentDocument;
thread_local bool haveDocument = false;

// The offset of line `number` (1-based), counting line ends as the block parser does: "\n", "\r\n"
// and a lone "\r". Lines are asked for in increasing order, so the walk is linear over a parse.
size_t lineStartOf(DocumentCursor& doc, int number) {
  std::string_view text = doc.text;
  while (doc.line < number && doc.lineStart < text.size()) {
    size_t i = text.find_first_of("\r\n", doc.lineStart);
    if (i == std::string_view::npos) {
      doc.lineStart = text.size();
      break;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    doc.lineStart = i + 1;
    ++doc.line;
  }
  return doc.lineStart;
}

// True when a "$$" follows the block opener on line `lineNumber`.
bool closingPairFollows(int lineNumber) {
  if (!haveDocument) return false;
  DocumentCursor& doc = currentDocument;
  if (!doc.lastPairKnown) {  // looked up on the first opener only: most documents have none
    doc.lastPair = doc.text.rfind("$$");
    doc.lastPairKnown = true;
  }
  if (doc.lastPair == std::string_view::npos) return false;
  size_t opener = doc.text.find("$$", lineStartOf(doc, lineNumber));
  return opener != std::string_view::npos && doc.lastPair >= opener + 2;
}

// A math node for `parent`; where the parent only takes the built-in inline types (a table cell), the
// math goes in as the HTML the renderer would write for it.
cmark_node* newMathNode(cmark_node* parent, cmark_node_type type, const unsigned char* text, size_t size) {
  cmark_mem* mem = cmark_node_mem(parent);
  if (cmark_node_can_contain_type(parent, type)) {
    cmark_node* node = cmark_node_new_with_mem(type, mem);
    cmark_strbuf_put(&node->content, text, static_cast<bufsize_t>(size));
    return node;
  }
  std::string html;
  appendMathHtml(html, type == mathNodeTypes().displayMath,
                 std::string_view(reinterpret_cast<const char*>(text), size));
  cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_HTML_INLINE, mem);
  cmark_node_set_literal(node, html.c_str());
  return node;
}

// The end of a line's text, before its line ending.
int lineTextEnd(const unsigned char* input, int len) {
  while (len > 0 && (input[len - 1] == '\n' || input[len - 1] == '\r')) --len;
  return len;
}

// Adds the line text from `from` to the block, up to a closing "$$" if the line has one (then the block
// is closed). The line is consumed so that the block parser makes no paragraph of it; only text after a
// closing "$$" is left to the parser, which then starts a new block after this one.
void takeBlockLine(cmark_parser* parser, cmark_node* block, unsigned char* input, int len, int from) {
  int end = lineTextEnd(input, len);
  int close = -1;
  for (int i = from; i + 1 < end; ++i) {
    if (input[i] == '$' && input[i + 1] == '$') {
      close = i;
      break;
    }
  }
  int consumeTo = end;
  if (close >= 0) {
    cmark_strbuf_put(&block->content, input + from, close - from);
    cmark_node_set_user_data(block, &closedMarker);
    int rest = close + 2;
    while (rest < end && (input[rest] == ' ' || input[rest] == '\t')) ++rest;
    if (rest < end) consumeTo = close + 2;
  } else {
    cmark_strbuf_put(&block->content, input + from, end - from);
    cmark_strbuf_putc(&block->content, '\n');
  }
  int offset = cmark_parser_get_offset(parser);
  if (consumeTo > offset) {
    cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input), consumeTo - offset, 0);
  }
}

cmark_node* openMathBlock(cmark_syntax_extension* self, int indented, cmark_parser* parser,
                          cmark_node* parent, unsigned char* input, int len) {
  if (indented || cmark_node_get_type(parent) == CMARK_NODE_PARAGRAPH) return nullptr;
  int start = cmark_parser_get_first_nonspace(parser);
  if (start + 2 > len || input[start] != '$' || input[start + 1] != '$') return nullptr;
  if (start + 2 < len && input[start + 2] == '$') return nullptr;
  if (!closingPairFollows(cmark_parser_get_line_number(parser))) return nullptr;

  cmark_node* block = cmark_parser_add_child(parser, parent, mathNodeTypes().blockMath,
                                             cmark_parser_get_first_nonspace_column(parser) + 1);
  cmark_node_set_syntax_extension(block, self);
  cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input),
                              start + 2 - cmark_parser_get_offset(parser), 0);
  takeBlockLine(parser, block, input, len, start + 2);
  return block;
}

int continueMathBlock(cmark_syntax_extension*, cmark_parser* parser, unsigned char* input, int len,
                      cmark_node* block) {
  if (cmark_node_get_user_data(block) == &closedMarker) return 0;
  takeBlockLine(parser, block, input, len, cmark_parser_get_offset(parser));
  return 1;
}

int mathBlockContainsNothing(cmark_syntax_extension*, cmark_node*, cmark_node_type) { return 0; }

const char* mathTypeName(cmark_syntax_extension*, cmark_node* node) {
  cmark_node_type type = cmark_node_get_type(node);
  if (type == mathNodeTypes().blockMath) return "math_block";
  if (type == mathNodeTypes().displayMath) return "math_display";
  return "math_inline";
}

// At a "$": "$$...$$" (display) or "$...$" (inline), with the text taken as written. Without a closing
// marker the "$" stays text and the parser moves on to the next character.
cmark_node* matchInlineMath(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char character,
                            cmark_inline_parser* inlines) {
  if (character != '$') return nullptr;
  const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inlines);
  int offset = cmark_inline_parser_get_offset(inlines);
  const unsigned char* data = chunk->data + offset;
  int size = chunk->len - offset;

  if (size >= 2 && data[1] == '$') {
    for (int end = 2; end + 1 < size; ++end) {
      if (data[end] == '$' && data[end + 1] == '$') {
        cmark_inline_parser_set_offset(inlines, offset + end + 2);
        return newMathNode(parent, mathNodeTypes().displayMath, data + 2, static_cast<size_t>(end - 2));
      }
    }
    return nullptr;
  }
  if (size <= 2) return nullptr;
  for (int end = 1; end < size; ++end) {
    if (data[end] == '$') {
      cmark_inline_parser_set_offset(inlines, offset + end + 1);
      return newMathNode(parent, mathNodeTypes().inlineMath, data + 1, static_cast<size_t>(end - 1));
    }
  }
  return nullptr;
}

}  // namespace

const MathNodeTypes& mathNodeTypes() {
  static const MathNodeTypes types = [] {
    MathNodeTypes t;
    t.inlineMath = cmark_syntax_extension_add_node(1);
    t.displayMath = cmark_syntax_extension_add_node(1);
    t.blockMath = cmark_syntax_extension_add_node(0);
    return t;
  }();
  return types;
}

cmark_syntax_extension* createInlineMathExtension() {
  mathNodeTypes();
  cmark_syntax_extension* ext = cmark_syntax_extension_new("math_inline");
  cmark_syntax_extension_set_match_inline_func(ext, matchInlineMath);
  cmark_syntax_extension_set_get_type_string_func(ext, mathTypeName);
  cmark_mem* mem = cmark_get_default_mem_allocator();
  cmark_syntax_extension_set_special_inline_chars(
      ext, cmark_llist_append(mem, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>('$'))));
  return ext;
}

cmark_syntax_extension* createBlockMathExtension() {
  mathNodeTypes();
  cmark_syntax_extension* ext = cmark_syntax_extension_new("math_block");
  cmark_syntax_extension_set_open_block_func(ext, openMathBlock);
  cmark_syntax_extension_set_match_block_func(ext, continueMathBlock);
  cmark_syntax_extension_set_can_contain_func(ext, mathBlockContainsNothing);
  cmark_syntax_extension_set_get_type_string_func(ext, mathTypeName);
  return ext;
}

std::string_view mathText(cmark_node* node) { return contentOf(node); }

void appendMathHtml(std::string& out, bool display, std::string_view text) {
  out.append(display ? "<span class=\"math display\">\\[" : "<span class=\"math inline\">\\(");
  appendEscapedHtml(out, text);
  out.append(display ? "\\]</span>" : "\\)</span>");
}

MathDocumentScope::MathDocumentScope(std::string_view document) {
  currentDocument = DocumentCursor{};
  currentDocument.text = document;
  haveDocument = true;
}

MathDocumentScope::~MathDocumentScope() {
  haveDocument = false;
  currentDocument = DocumentCursor{};
}

}  // namespace brevant::markdown
