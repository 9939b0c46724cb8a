/*
 * Walks the block tree depth first on an explicit stack, sorting nodes into the result lists as it
 * meets or leaves them. Each stack level remembers the next child to visit, so the walk resumes
 * there once a nested container is done.
 */
#include "handlers/markdown/block_scan.h"

#include "handlers/markdown/cmark_access.h"
#include "handlers/markdown/definition_lists.h"
#include "handlers/markdown/list_markers.h"

namespace brevant::markdown {

namespace {

// Other types, such as headings, code blocks and tables, are not descended into.
bool isBlockContainer(cmark_node_type type) {
  switch (type) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      return true;
    default:
      return false;
  }
}

}  // namespace

BlockScan scanBlocks(cmark_node* root, const std::vector<int>& definitionLines) {
  BlockScan scan;
  // A stack of its own: containers may nest very deeply. Each entry is a container and its next child.
  struct Level {
    cmark_node* container;
    cmark_node* next;
  };
  std::vector<Level> stack{{root, firstChildOf(root)}};
  while (!stack.empty()) {
    cmark_node* node = stack.back().next;
    if (node == nullptr) {
      cmark_node* container = stack.back().container;
      if (typeOf(container) == CMARK_NODE_FOOTNOTE_DEFINITION) scan.footnoteDefinitions.push_back(container);
      stack.pop_back();
      continue;
    }
    // Must come before the push below, after which the top of the stack is the child's level.
    stack.back().next = nextOf(node);
    cmark_node_type type = typeOf(node);
    if (type == CMARK_NODE_PARAGRAPH) {
      if (!definitionLines.empty() && mayHoldDefinitionList(node, definitionLines)) {
        scan.definitionListParagraphs.push_back(node);
      }
    } else if (isBlockContainer(type)) {
      // Recorded on entry, so an outer list precedes those nested in it.
      if (type == CMARK_NODE_LIST && followsParagraphLine(node)) scan.listsAfterParagraphLines.push_back(node);
      stack.push_back({node, firstChildOf(node)});
    }
  }
  return scan;
}

}  // namespace brevant::markdown
