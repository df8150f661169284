// Replacement text over glyphs that show no character (a font's missing
// glyph, which producers map to whichever character first needed it) is
// not compared with what their map declares; over any other shape it is.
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

}  // namespace
}  // namespace kv::ink
