// The footnotes of one conversion: which definition each reference cites, the numbers, and the list
// of cited definitions at the end of the document.
//
// Normally the parser leaves this job to us (finishParse in cmark_setup.h), and takeOver() does it with
// the result cmark-gfm's own footnote pass would give, without its two walks over the whole tree:
// - a label matches after Unicode case folding, trimming and collapsing of white space; a definition
//   whose label is empty after that matches nothing and stays where it was written;
// - of several definitions with one label, the first one to end counts; the others are dropped;
// - definitions are numbered in the order of their first citation, a citation inside a definition
//   counting where the definition was written; only cited ones are listed, in number order;
// - a reference without a definition is the text "[^label]", joined with the text around it.
// The definitions leave the tree at once; references are resolved while the renderer meets them (in
// document order, so that the numbers come out right), and a walk numbers them beforehand only when
// some definition cites another.
//
// When the parser did its own pass (takeOver() not called), the answers come from the nodes it filled.
// Used by the converter and its renderer, on the conversion's thread.
#pragma once

#include <cmark-gfm.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brevant::markdown {

class Footnotes {
 public:
  // `definitions`: every FOOTNOTE_DEFINITION of the tree under `root`, in the order they end (a
  // definition inside another before it). Takes every definition with a usable label out of the tree.
  void takeOver(cmark_node* root, const std::vector<cmark_node*>& definitions);

  // The definition a FOOTNOTE_REFERENCE cites, or null.
  const cmark_node* definitionOf(cmark_node* reference);
  // The number shown for a reference that cites a definition; the first call for a definition numbers
  // it, so references are asked in document order.
  std::string numberOf(cmark_node* reference);

  // For a TEXT or FOOTNOTE_REFERENCE node: when it starts a run of text and references without a
  // definition, replaces the run by one TEXT node and returns that; otherwise returns `node`.
  cmark_node* joinText(cmark_node* node);
  // joinText for every run below `node`, for a heading whose text is read before it is written.
  void joinTextBelow(cmark_node* node);

  // Appends the cited definitions to `root` in number order (the first call only) and returns the
  // first of them, or null.
  cmark_node* placeDefinitions(cmark_node* root);

 private:
  struct Definition {
    cmark_node* node;
    unsigned number = 0;
  };
  static constexpr int kNone = -1;

  int citedIndex(cmark_node* reference);
  bool isUncited(cmark_node* node);
  void numberInDocumentOrder(cmark_node* root);

  bool active_ = false;
  bool placed_ = false;
  std::vector<Definition> definitions_;                  // the first definition of each label
  std::unordered_map<std::string, int> byLabel_;         // normalised label -> index in definitions_
  std::unordered_map<const cmark_node*, int> citations_;  // reference -> index, or kNone
  unsigned lastNumber_ = 0;
};

}  // namespace brevant::markdown
