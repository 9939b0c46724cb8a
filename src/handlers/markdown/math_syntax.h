// Math in Markdown documents, as two cmark-gfm syntax extensions:
// - inline: "$...$" (and "$$...$$" inside a paragraph) becomes one node holding the text between the
//   dollar signs exactly as written, never parsed as Markdown;
// - block: a line beginning with "$$" (not "$$$"), outside a paragraph, opens a block that runs to the
//   next "$$"; the text between the two markers, line feeds included, is the node's text. A "$$" line
//   without any later "$$" in the document stays ordinary text.
// The extensions and node types are created once by the converter's set-up (cmark_setup.h) and are
// read-only afterwards. The block extension looks ahead in the document being parsed on the calling
// thread, which a MathDocumentScope names for the duration of a parse.
#pragma once

#include <cmark-gfm-extension_api.h>

#include <string>
#include <string_view>

namespace brevant::markdown {

struct MathNodeTypes {
  cmark_node_type inlineMath = CMARK_NODE_NONE;   // $...$
  cmark_node_type displayMath = CMARK_NODE_NONE;  // $$...$$ inside a paragraph
  cmark_node_type blockMath = CMARK_NODE_NONE;    // a $$ block
};

// Registers the node types on first use; called by the set-up before any parse.
const MathNodeTypes& mathNodeTypes();

// New extension objects; the caller keeps them for the life of the process.
cmark_syntax_extension* createInlineMathExtension();
cmark_syntax_extension* createBlockMathExtension();

// The math text of a math node (inline, display or block).
std::string_view mathText(cmark_node* node);

// Appends the HTML of inline math: <span class="math inline">\(...\)</span>, or with `display`
// <span class="math display">\[...\]</span>; the text is HTML-escaped.
void appendMathHtml(std::string& out, bool display, std::string_view text);

// Names the document that the calling thread is about to parse, for the block extension's look-ahead.
// Not copyable; lives on the stack of the conversion.
class MathDocumentScope {
 public:
  explicit MathDocumentScope(std::string_view document);
  ~MathDocumentScope();
  MathDocumentScope(const MathDocumentScope&) = delete;
  MathDocumentScope& operator=(const MathDocumentScope&) = delete;
};

}  // namespace brevant::markdown
