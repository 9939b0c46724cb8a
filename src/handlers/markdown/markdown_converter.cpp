#include "handlers/markdown/markdown_converter.h"

#include <malloc.h>

#include "handlers/markdown/block_scan.h"
#include "handlers/markdown/cmark_setup.h"
#include "handlers/markdown/conversion_arena.h"
#include "handlers/markdown/definition_lists.h"
#include "handlers/markdown/footnotes.h"
#include "handlers/markdown/html_escape.h"
#include "handlers/markdown/html_renderer.h"
#include "handlers/markdown/list_markers.h"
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

// Lists nested in one another under a paragraph line come back one level per parse; past this many
// parses the deeper ones stay lists.
constexpr int kMaxParses = 8;

struct ParsedDocument {
  cmark_node* root = nullptr;
  BlockScan blocks;
  bool footnotesLeftToUs = false;
};

// Parses `document`, again with the markers of lists that the parser let interrupt a paragraph kept as
// text (list_markers.h) as long as there are such lists; the text parsed last is then `rewritten`,
// which the caller keeps for as long as the tree.
ParsedDocument parseWithoutInterruptingLists(std::string_view document, std::string& rewritten) {
  std::string_view text = document;
  ParsedDocument parsed;
  for (int parse = 1;; ++parse) {
    parsed.root = parseDocument(text, parsed.footnotesLeftToUs);
    parsed.blocks = scanBlocks(parsed.root, definitionLineCandidates(text));
    if (parsed.blocks.listsAfterParagraphLines.empty() || parse == kMaxParses) return parsed;
    std::vector<size_t> markers = markersToKeepAsText(parsed.blocks.listsAfterParagraphLines, text);
    if (markers.empty()) return parsed;
    rewritten = withBackslashesAt(text, markers);
    text = rewritten;
  }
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
    ConversionArena arena;  // the parsers and the trees go away with it
    std::string rewritten;
    ParsedDocument parsed = parseWithoutInterruptingLists(document, rewritten);
    Footnotes footnotes;
    if (parsed.footnotesLeftToUs) footnotes.takeOver(parsed.root, parsed.blocks.footnoteDefinitions);
    buildDefinitionLists(parsed.blocks.definitionListParagraphs);
    HtmlRenderer(html, footnotes).render(parsed.root);
  }
  if (document.size() >= kTrimAfterBytes) malloc_trim(0);
  return html;
}

}  // namespace brevant::markdown
