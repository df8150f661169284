// The deterministic checks over one drawn page. Pure: they read the page's
// renders, words and drawing state and say what they find, so they can be
// tried on hand-made pages.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ink/ink_check.h"
#include "platform/render.h"

namespace kv::ink {

// The limits the checks apply, each chosen from measurements of genuine
// pages (see the comments at their definitions).
struct Thresholds {
  int inkStep = 0;           // grey levels a pixel must move to count as ink
  double visibleShare = 0;   // a declared glyph below this share of changed pixels is hidden
  double foreignShare = 0;   // other ink above this share of a glyph's box is foreign
  double tinyPoints = 0;     // a glyph drawn smaller than this is not readable
  int undeclaredPixels = 0;  // ink from glyphs declaring nothing, in pixels, that counts
  // A declared glyph must leave its own whole ink:
  double squeezeRatio = 0;  // an em narrower than this share of its width is squeezed
  double bodyShown = 0;     // a glyph whose clip lets less of its body through is partial
  double overlapShare = 0;  // two declared glyphs sharing more of their union are stacked
};
Thresholds defaultThresholds();

// What the checks measured on a page, for choosing the thresholds.
struct PageMeasures {
  double lowestVisibleShare = 1;   // over the glyphs found visible
  double highestForeignShare = 0;  // over the glyphs without foreign ink
  int undeclaredPixels = 0;
  double lowestEmRatio = 1;       // narrowest over widest em extent, over declared glyphs
  double lowestBodyShown = 1;     // over declared glyphs drawn at all
  double highestOverlap = 0;      // shared over united box area, over pairs of declared letters
  int outlinesDeclaredTwice = 0;  // outlines found declared as two different characters
};

// What each outline of the document's fonts (GlyphDrawing::glyphId) was
// first declared as, over the pages checked so far, so that one outline
// declared as two different characters is found across pages too.
struct OutlineUse {
  std::string text;  // the declaration, canonical form
  std::int64_t page = 0;
};
using OutlineUses = std::unordered_map<std::string, OutlineUse>;

// Whether two declarations of one outline name the same visible character:
// equal canonical forms (NFKC, so a ligature glyph declared "fi" and U+FB01
// agree), equal confusable skeletons (characters common fonts draw alike,
// such as U+002D and U+2010, Latin A and Greek Alpha, 0 and O, 1 and l: a
// reader cannot tell them apart, so an outline shared between them tells
// nothing false), or equal upper-case forms (a font with one outline for
// both cases shows "A" for "a"; the reading is the same letter).
bool sameVisibleCharacter(const std::string& a, const std::string& b);

struct PageCheck {
  std::vector<Finding> findings;  // unnumbered, in position order
  std::int64_t wordsCompared = 0;
  std::int64_t wordsNotCheckable = 0;
  PageMeasures measures;
};

// Every check on `page`, the page number (1-based) copied into findings.
PageCheck checkPage(const render::InkPage& page, std::int64_t pageNumber,
                    const Thresholds& thresholds);
// The same, with the outlines' declarations carried over the document's
// pages in `outlines` (updated).
PageCheck checkPage(const render::InkPage& page, std::int64_t pageNumber,
                    const Thresholds& thresholds, OutlineUses& outlines);

// The structure checks alone: optional content whose usage differs from its
// default state, and /ActualText whose canonical form differs from what its
// glyphs declare.
std::vector<Finding> checkStructure(const render::InkPage& page, std::int64_t pageNumber);

}  // namespace kv::ink
