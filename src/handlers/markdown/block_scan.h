// One walk over the block structure of a parsed tree, gathering what the passes after parsing work on:
// the lists that the parser let interrupt a paragraph (list_markers.h), the paragraphs that may hold a
// definition list (definition_lists.h) and the footnote definitions (footnotes.h). Containers are
// entered, paragraphs and other leaf blocks are looked at but never their inline content.
//
// Called by the converter on the tree of one conversion, on its thread.
#pragma once

#include <cmark-gfm.h>

#include <vector>

namespace brevant::markdown {

struct BlockScan {
  std::vector<cmark_node*> listsAfterParagraphLines;  // in document order
  std::vector<cmark_node*> definitionListParagraphs;  // in document order
  std::vector<cmark_node*> footnoteDefinitions;       // in the order they end (inner ones first)
};

// `definitionLines` come from definitionLineCandidates; without any, paragraphs are not looked into.
BlockScan scanBlocks(cmark_node* root, const std::vector<int>& definitionLines);

}  // namespace brevant::markdown
