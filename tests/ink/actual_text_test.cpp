// Replacement text over glyphs that show no character (a font's missing
// glyph, which producers map to whichever character first needed it; marks
// that add no ink) is not compared with what their map declares; over any
// other shape it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ink/checks.h"
#include "platform/render.h"

namespace kv::ink {
namespace {

render::GlyphDrawing glyphAt(double x, bool missing) {
  render::GlyphDrawing g;
  g.box = {x, 10, x + 10, 22};
  g.text = "\uB370";  // what the producer's map gives the font's glyph 0
  g.declares = true;
  g.missingGlyph = missing;
  return g;
}

TEST(ActualText, SpansOverGlyphsShowingNoCharacterAreNotCompared) {
  enum Drawn { kNothing, kHollowBox, kShape };
  struct Case {
    const char* name;
    std::vector<render::GlyphDrawing> glyphs;
    Drawn first;  // what the first glyph's box holds; the second's is empty
    bool found;
  };
  const std::vector<Case> cases = {
      {"a glyph drawing nothing", {glyphAt(10, true)}, kNothing, false},
      {"a glyph drawing a hollow box", {glyphAt(10, true)}, kHollowBox, false},
      {"two such glyphs", {glyphAt(10, true), glyphAt(20, true)}, kHollowBox, false},
      {"a box the renderer does not flag", {glyphAt(10, false)}, kHollowBox, false},
      {"a glyph drawing a shape", {glyphAt(10, false)}, kShape, true},
      {"a glyph 0 drawing a shape", {glyphAt(10, true)}, kShape, true},
      {"a shape beside nothing", {glyphAt(10, true), glyphAt(20, true)}, kShape, true},
      {"no glyph in the span", {glyphAt(60, true)}, kNothing, true},
  };
  for (const Case& c : cases) {
    render::InkPage page;
    page.widthPoints = 100;
    page.heightPoints = 40;
    page.dpi = 72;
    page.asIs.width = 100;
    page.asIs.height = 40;
    page.asIs.pixels.assign(100 * 40, 255);
    for (int y = 11; y < 21; ++y) {
      for (int x = 11; x < 19; ++x) {
        const bool edge = x == 11 || x == 18 || y == 11 || y == 20;
        const bool seven = y == 11 || x == 17;  // a bar on top, a stroke down the right
        if ((c.first == kHollowBox && edge) || (c.first == kShape && seven)) {
          page.asIs.pixels[static_cast<std::size_t>(y * 100 + x)] = 0;
        }
      }
    }
    page.glyphs = c.glyphs;
    render::ActualTextSpan span;
    span.box = {10, 10, 30, 22};
    span.actualText = "\uC774\uD130";
    span.glyphText = "\uB370\uB370";
    page.actualText = {span};
    const std::vector<Finding> found = checkStructure(page, 1);
    ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.name;
    if (c.found) {
      EXPECT_EQ(codeName(found[0].code), "inkActualTextDiffers") << c.name;
    }
  }
}

// A producer that shares one missing glyph among a combining mark and
// characters drawing nothing writes it with the font's advance where the
// character had none: its box then holds the next letter whole. A span
// whose glyphs declare marks only shows no character when marks add no ink
// in its box; marks that do draw are compared, as is a span declaring a
// letter.
TEST(ActualText, SpansOverMarksAddingNoInkAreNotCompared) {
  struct Case {
    const char* name;
    std::string glyphText;  // what the span's glyphs declare
    bool markDraws;         // the mark adds a dot above the letter
    bool found;
  };
  const Case cases[] = {
      {"a mark adding no ink over the next letter", "\u0301", false, false},
      {"a mark adding ink", "\u0301", true, true},
      {"the letter in the span", "l\u0301", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::InkPage page;
    page.widthPoints = 100;
    page.heightPoints = 40;
    page.dpi = 72;
    const auto blank = [] {
      render::GreyBitmap b;
      b.width = 100;
      b.height = 40;
      b.pixels.assign(100 * 40, 255);
      return b;
    };
    page.asIs = blank();
    for (int y = 11; y < 21; ++y) page.asIs.pixels[static_cast<std::size_t>(y * 100 + 14)] = 0;
    page.withoutMarks = page.asIs;  // the page without the mark: the letter "l"
    if (c.markDraws) page.asIs.pixels[static_cast<std::size_t>(10 * 100 + 15)] = 0;
    render::GlyphDrawing letter;
    letter.box = {10, 10, 20, 22};
    letter.text = "l";
    letter.declares = true;
    render::GlyphDrawing mark = letter;
    mark.text = "\u0301";
    mark.marksOnly = true;
    page.glyphs = {mark, letter};
    render::ActualTextSpan span;
    span.box = mark.box;
    span.actualText = "\u0308";
    span.glyphText = c.glyphText;
    page.actualText = {span};
    const std::vector<Finding> found = checkStructure(page, 1);
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(codeName(found[0].code), "inkActualTextDiffers");
    }
  }
}

}  // namespace
}  // namespace kv::ink
