// Marks that the conversion's tree passes leave on cmark-gfm nodes for the renderer, kept in the
// nodes' user data: the parts of a definition list (custom blocks) and paragraphs written without
// <p> tags. Header-only; used by one conversion on one thread.
#pragma once

#include <cmark-gfm.h>

namespace brevant::markdown {

enum class NodeMark { None, DefinitionList, Term, Definition, TightParagraph };

namespace detail {
// One object per mark; a node's user data points at the object of its mark.
inline constexpr NodeMark kMarks[] = {NodeMark::None, NodeMark::DefinitionList, NodeMark::Term,
                                      NodeMark::Definition, NodeMark::TightParagraph};
}  // namespace detail

inline void setMark(cmark_node* node, NodeMark mark) {
  cmark_node_set_user_data(node, const_cast<NodeMark*>(&detail::kMarks[static_cast<int>(mark)]));
}

// The mark of a custom block or paragraph (other node types may carry other user data).
inline NodeMark markOf(cmark_node* node) {
  const void* data = cmark_node_get_user_data(node);
  for (const NodeMark& mark : detail::kMarks) {
    if (data == &mark) return mark;
  }
  return NodeMark::None;
}

// A new custom block carrying `mark`, allocated from `mem` (that of the tree it joins).
inline cmark_node* newMarkedBlock(NodeMark mark, cmark_mem* mem) {
  cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_CUSTOM_BLOCK, mem);
  setMark(node, mark);
  return node;
}

}  // namespace brevant::markdown
