/*
 * Resolves footnote references against definitions that takeOver() detaches from the tree, and
 * puts the cited ones back at its end. Normalised labels are the keys of byLabel_, whose values
 * index definitions_, and citations_ keeps the answer found for a reference node. takeOver() has
 * to come before the questions about references, and placeDefinitions() after the body's
 * references were numbered, because it lists only definitions whose number is not 0. While active_
 * is false, the answers are read from the parser's nodes and the text is left alone.
 */
#include "handlers/markdown/footnotes.h"

#include <cmark-gfm/buffer.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/utf8.h>

#include <algorithm>
#include <optional>

#include "handlers/markdown/cmark_access.h"

namespace brevant::markdown {

namespace {

// References with longer labels never match, as with the parser's own lookup.
constexpr size_t kMaxLabelBytes = 1000;

// Case folded, trimmed, inner white space collapsed to one space; nothing when that leaves nothing.
std::optional<std::string> normalisedLabel(std::string_view label) {
  if (label.empty()) return std::nullopt;
  cmark_strbuf buffer;
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &buffer, 0);
  cmark_utf8proc_case_fold(&buffer, reinterpret_cast<const uint8_t*>(label.data()),
                           static_cast<bufsize_t>(label.size()));
  // A label " Note  ONE " is " note  one " at this point and ends as "note one". One made of
  // blanks only becomes empty, which is why emptiness is tested again after the copy.
  cmark_strbuf_trim(&buffer);
  cmark_strbuf_normalize_whitespace(&buffer);
  std::string result(reinterpret_cast<const char*>(buffer.ptr), static_cast<size_t>(buffer.size));
  cmark_strbuf_free(&buffer);
  if (result.empty()) return std::nullopt;
  return result;
}

// Calls `visit` for every node below `root` (not `root` itself) in document order; `visit` returns the
// node that now stands in the place of the one it was given.
template <typename Visit>
void forEachBelow(cmark_node* root, Visit visit) {
  cmark_node* node = firstChildOf(root);
  while (node != nullptr) {
    // The walk goes on from the node `visit` returns, so `visit` may free the one it was given and
    // siblings after it, but not the parent, which the climb back to `root` needs.
    node = visit(node);
    if (cmark_node* child = firstChildOf(node)) {
      node = child;
      continue;
    }
    while (node != root && nextOf(node) == nullptr) node = parentOf(node);
    node = node == root ? nullptr : nextOf(node);
  }
}

// A reference counts even when its label matches no definition, as labels are not looked up here.
bool citesSomething(cmark_node* definition) {
  bool found = false;
  forEachBelow(definition, [&](cmark_node* node) {
    found = found || typeOf(node) == CMARK_NODE_FOOTNOTE_REFERENCE;
    return node;
  });
  return found;
}

}  // namespace

void Footnotes::takeOver(cmark_node* root, const std::vector<cmark_node*>& definitions) {
  active_ = true;
  std::vector<cmark_node*> leaving;
  for (cmark_node* definition : definitions) {
    std::optional<std::string> label = normalisedLabel(literalOf(definition));
    if (!label) continue;
    // The index is the place the definition is about to take in definitions_, so both grow
    // together. Labels "A", "b", "a" give a -> 0 and b -> 1; the second "a" gets no entry but
    // still leaves the tree.
    if (byLabel_.try_emplace(*label, static_cast<int>(definitions_.size())).second) {
      definitions_.push_back({definition});
    }
    leaving.push_back(definition);
  }
  // Citations inside definitions count where the definitions were written: only a walk over the
  // whole tree, before they leave it, sees them in that order.
  if (std::any_of(leaving.begin(), leaving.end(), citesSomething)) numberInDocumentOrder(root);
  // Each definition is unlinked by itself, so one nested in another does not stay inside it.
  for (cmark_node* definition : leaving) cmark_node_unlink(definition);
}

int Footnotes::citedIndex(cmark_node* reference) {
  // kNone goes in first, so that a failed lookup is remembered as well and not repeated.
  auto [it, added] = citations_.try_emplace(reference, kNone);
  if (!added) return it->second;
  std::string_view label = literalOf(reference);
  if (label.size() > kMaxLabelBytes) return kNone;
  if (std::optional<std::string> key = normalisedLabel(label)) {
    if (auto found = byLabel_.find(*key); found != byLabel_.end()) it->second = found->second;
  }
  return it->second;
}

bool Footnotes::isUncited(cmark_node* node) {
  return node != nullptr && typeOf(node) == CMARK_NODE_FOOTNOTE_REFERENCE && citedIndex(node) == kNone;
}

void Footnotes::numberInDocumentOrder(cmark_node* root) {
  forEachBelow(root, [&](cmark_node* node) {
    if (typeOf(node) != CMARK_NODE_FOOTNOTE_REFERENCE) return node;
    int index = citedIndex(node);
    // Number 0 means not cited yet. If a definition "a" containing [^b] is written above a
    // paragraph citing [^a], b becomes 1 and a becomes 2.
    if (index != kNone && definitions_[index].number == 0) definitions_[index].number = ++lastNumber_;
    return node;
  });
}

const cmark_node* Footnotes::definitionOf(cmark_node* reference) {
  if (!active_) return footnoteDefinitionOf(reference);
  int index = citedIndex(reference);
  return index == kNone ? nullptr : definitions_[index].node;
}

std::string Footnotes::numberOf(cmark_node* reference) {
  if (!active_) return std::string(literalOf(reference));
  int index = citedIndex(reference);
  if (index == kNone) return std::string();
  Definition& definition = definitions_[index];
  if (definition.number == 0) definition.number = ++lastNumber_;
  return std::to_string(definition.number);
}

cmark_node* Footnotes::joinText(cmark_node* node) {
  if (!active_) return node;
  bool startsText = typeOf(node) == CMARK_NODE_TEXT;
  // A run needs at least one reference without a definition: a text node qualifies only if such a
  // reference follows directly. "see ", [^x] and "." become "see [^x]." when x is undefined; a
  // cited reference or another kind of node ends the run.
  if (startsText ? !isUncited(nextOf(node)) : !isUncited(node)) return node;

  std::string text;
  cmark_node* end = node;
  for (cmark_node* part = node; part != nullptr; part = nextOf(part)) {
    if (typeOf(part) == CMARK_NODE_TEXT) {
      text.append(literalOf(part));
    } else if (isUncited(part)) {
      text.append("[^").append(literalOf(part)).append("]");
    } else {
      break;
    }
    end = part;
  }
  cmark_node* joined = node;
  if (!startsText) {
    joined = cmark_node_new_with_mem(CMARK_NODE_TEXT, cmark_node_mem(node));
    cmark_node_insert_before(node, joined);
  }
  cmark_node_set_literal(joined, text.c_str());
  for (cmark_node* part = nextOf(joined); part != nullptr;) {
    cmark_node* next = nextOf(part);
    bool last = part == end;
    // The map is keyed by address, and a later node may get the address of a freed one; a stale
    // entry would then answer for the wrong reference.
    citations_.erase(part);
    cmark_node_free(part);
    if (last) break;
    part = next;
  }
  return joined;
}

void Footnotes::joinTextBelow(cmark_node* node) {
  if (!active_) return;
  forEachBelow(node, [&](cmark_node* child) {
    cmark_node_type type = typeOf(child);
    return type == CMARK_NODE_TEXT || type == CMARK_NODE_FOOTNOTE_REFERENCE ? joinText(child) : child;
  });
}

cmark_node* Footnotes::placeDefinitions(cmark_node* root) {
  if (!active_ || placed_) return nullptr;
  placed_ = true;
  std::vector<const Definition*> cited;
  // Definitions still at 0 stay out of the tree. The pointers in `cited` hold because definitions_
  // does not grow here.
  for (const Definition& definition : definitions_) {
    if (definition.number != 0) cited.push_back(&definition);
  }
  std::sort(cited.begin(), cited.end(), [](const Definition* a, const Definition* b) { return a->number < b->number; });
  for (const Definition* definition : cited) cmark_node_append_child(root, definition->node);
  return cited.empty() ? nullptr : cited.front()->node;
}

}  // namespace brevant::markdown
