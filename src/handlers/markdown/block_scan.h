// One walk over the block structure of a parsed tree, gathering what the passes after parsing work on:
// the paragraphs that may hold a definition list (definition_lists.h) and the footnote definitions
// (footnotes.h). Containers are entered, paragraphs and other leaf blocks are looked at but never
// their inline content.
//
// Called by the converter on the tree of one conversion, on its thread.
#pragma once

#include <cmark-gfm.h>

#include <vector>

namespace brevant::markdown {

struct BlockScan {
  std::vector<cmark_node*> definitionListParagraphs;  // in document order
  std::vector<cmark_node*> footnoteDefinitions;       // in the order they end (inner ones first)
};

// `definitionLines` come from definitionLineCandidates; without any, and without `footnotes`, there is
// nothing to look for and the tree is not walked.
BlockScan scanBlocks(cmark_node* root, const std::vector<int>& definitionLines, bool footnotes);

}  // namespace brevant::markdown
