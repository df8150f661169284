// The deterministic checks over one drawn page. Pure: they read the page's
// renders, words and drawing state and say what they find, so they can be
// tried on hand-made pages.
#pragma once

#include <cstdint>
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
};
Thresholds defaultThresholds();

// What the checks measured on a page, for choosing the thresholds.
struct PageMeasures {
  double lowestVisibleShare = 1;   // over the glyphs found visible
  double highestForeignShare = 0;  // over the glyphs without foreign ink
  int undeclaredPixels = 0;
};

struct PageCheck {
  std::vector<Finding> findings;  // unnumbered, in position order
  std::int64_t wordsCompared = 0;
  std::int64_t wordsNotCheckable = 0;
  PageMeasures measures;
};

// Every check on `page`, the page number (1-based) copied into findings.
PageCheck checkPage(const render::InkPage& page, std::int64_t pageNumber,
                    const Thresholds& thresholds);

// The structure checks alone: optional content whose usage differs from its
// default state, and /ActualText whose canonical form differs from what its
// glyphs declare.
std::vector<Finding> checkStructure(const render::InkPage& page, std::int64_t pageNumber);

}  // namespace kv::ink
