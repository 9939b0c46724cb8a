#include "handlers/markdown/markdown_converter.h"

#include <malloc.h>

#include "handlers/markdown/block_scan.h"
#include "handlers/markdown/cmark_setup.h"
#include "handlers/markdown/conversion_arena.h"
#include "handlers/markdown/definition_lists.h"
#include "handlers/markdown/footnotes.h"
#include "handlers/markdown/html_escape.h"
#include "handlers/markdown/html_renderer.h"
#include "handlers/markdown/math_syntax.h"

namespace brevant::markdown {

namespace {

// After a document this large the freed tree is handed back to the system at once, rather than
// staying in the allocator's free lists until later requests reuse it.
constexpr size_t kTrimAfterBytes = 4u << 20;

// The document's tree, allocated (with the parser, which is not freed on its own) from the arena.
// `footnotesLeftToUs` tells whether the footnotes still need resolving (Footnotes::takeOver).
cmark_node* parseDocument(std::string_view document, bool& footnotesLeftToUs) {
  bool footnotes = document.find("[^") != std::string_view::npos;
  cmark_parser* parser = newMarkdownParser(ConversionArena::arenaMemory(), footnotes);
  MathDocumentScope scope(document);
  cmark_parser_feed(parser, document.data(), document.size());
  return finishParse(parser, footnotes, footnotesLeftToUs);
}

std::string preformatted(std::string_view document) {
  std::string html = "<pre>";
  appendEscapedHtml(html, document);
  html.append("</pre>\n");
  return html;
}

}  // namespace

std::string markdownToHtml(std::string_view document) {
  if (document.size() > kMaxMarkdownBytes) return preformatted(document);

  std::string html;
  html.reserve(document.size() + document.size() / 4 + 64);
  {
    ConversionArena arena;  // the parser and the tree go away with it
    bool footnotesLeftToUs = false;
    cmark_node* root = parseDocument(document, footnotesLeftToUs);
    BlockScan blocks = scanBlocks(root, definitionLineCandidates(document), footnotesLeftToUs);
    Footnotes footnotes;
    if (footnotesLeftToUs) footnotes.takeOver(root, blocks.footnoteDefinitions);
    buildDefinitionLists(blocks.definitionListParagraphs);
    HtmlRenderer(html, footnotes).render(root);
  }
  if (document.size() >= kTrimAfterBytes) malloc_trim(0);
  return html;
}

}  // namespace brevant::markdown
