// Read access to the cmark-gfm node fields that its public API only offers as freshly allocated C
// strings, through a call per access, or not at all: tree links, literals, link targets, code info,
// the text of our own nodes, and the definition a footnote reference points to. Header-only; callers
// hold the tree of one conversion.
#pragma once

#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <string_view>

namespace brevant::markdown {

// Tree links and types straight from the node, for the loops that visit every node.
inline cmark_node_type typeOf(const cmark_node* node) { return static_cast<cmark_node_type>(node->type); }
inline cmark_node* nextOf(const cmark_node* node) { return node->next; }
inline cmark_node* previousOf(const cmark_node* node) { return node->prev; }
inline cmark_node* parentOf(const cmark_node* node) { return node->parent; }
inline cmark_node* firstChildOf(const cmark_node* node) { return node->first_child; }

inline std::string_view chunkText(const cmark_chunk& chunk) {
  return {reinterpret_cast<const char*>(chunk.data), static_cast<size_t>(chunk.len)};
}

// The text of a TEXT, CODE, HTML_INLINE or HTML_BLOCK node.
inline std::string_view literalOf(const cmark_node* node) { return chunkText(node->as.literal); }

// The content buffer of a node: the math text of our math nodes.
inline std::string_view contentOf(const cmark_node* node) {
  return {reinterpret_cast<const char*>(node->content.ptr), static_cast<size_t>(node->content.size)};
}

inline std::string_view codeBlockText(const cmark_node* node) { return chunkText(node->as.code.literal); }
inline std::string_view codeBlockInfo(const cmark_node* node) { return chunkText(node->as.code.info); }
inline std::string_view linkUrl(const cmark_node* node) { return chunkText(node->as.link.url); }
inline std::string_view linkTitle(const cmark_node* node) { return chunkText(node->as.link.title); }

// For a FOOTNOTE_REFERENCE: its definition (whose literal is the label as written); the reference's
// own literal is the footnote's number.
inline const cmark_node* footnoteDefinitionOf(const cmark_node* reference) {
  return reference->parent_footnote_def;
}

}  // namespace brevant::markdown
