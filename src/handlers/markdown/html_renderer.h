// Writes the HTML fragment of a converted document tree: HTML forms of empty elements, raw HTML passed
// through, ids on headings (an explicit "{#id}" is taken out of the heading on the way),
// target="_blank" on links whose target is not relative, e-mail addresses in text as mailto: links, typographic punctuation in text (never in
// code, HTML, math or image descriptions), definition lists (node_marks.h), math for a browser-side
// renderer, and footnotes as a numbered list at the end (footnotes.h).
//
// A renderer belongs to one conversion on one thread and renders one tree once.
#pragma once

#include <cmark-gfm.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "handlers/markdown/cmark_setup.h"
#include "handlers/markdown/footnotes.h"
#include "handlers/markdown/heading_ids.h"
#include "handlers/markdown/math_syntax.h"
#include "handlers/markdown/smart_punctuation.h"

namespace brevant::markdown {

// True for a link target that stays in this site: empty, "#...", "/..." (but not "//..."), "./...",
// "../...".
bool isRelativeLink(std::string_view url);

// The fragment name of a footnote label: ASCII letters and digits kept, every run of other bytes
// written as one "-", leading and trailing "-" dropped.
std::string footnoteSlug(std::string_view label);

class HtmlRenderer {
 public:
  HtmlRenderer(std::string& out, Footnotes& footnotes);
  HtmlRenderer(const HtmlRenderer&) = delete;
  HtmlRenderer& operator=(const HtmlRenderer&) = delete;

  void render(cmark_node* document);

 private:
  void renderBlock(cmark_node* node, cmark_node_type type, bool entering);
  void renderInline(cmark_node* node, cmark_node_type type, bool entering);
  // Tables, strikethrough and math; false for any other node.
  bool renderExtensionNode(cmark_node* node, cmark_node_type type, bool entering);
  void renderInAltText(cmark_node* node, cmark_node_type type, bool entering);
  void renderText(cmark_node* node);
  void renderHeading(cmark_node* node, bool entering);
  void renderParagraph(cmark_node* node, bool entering);
  void renderLink(cmark_node* node, bool entering);
  void renderImage(cmark_node* node, bool entering);
  void renderFootnoteDefinition(cmark_node* node, bool entering);
  void renderFootnoteReference(cmark_node* node);
  void renderTableRow(cmark_node* node, bool entering);
  void renderTableCell(cmark_node* node, bool entering);
  void cr();

  std::string& out_;
  Footnotes& footnotes_;
  const CmarkSyntax& syntax_;
  const MathNodeTypes& math_;
  SmartPunctuation smart_;
  HeadingIds headingIds_;
  int altDepth_ = 0;   // > 0 inside an image description
  int linkDepth_ = 0;  // > 0 inside a link
  // The table being written.
  const uint8_t* alignments_ = nullptr;
  int columns_ = 0;
  int column_ = 0;
  bool tableBodyOpen_ = false;
};

}  // namespace brevant::markdown
