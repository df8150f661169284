// The structure checks on hand-made pages: what counts as replaced text and
// as optional content in two minds.
#include "ink/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::ink {
namespace {

render::InkPage pageWithSpan(std::string actualText, std::string glyphText) {
  render::InkPage page;
  page.widthPoints = 612;
  page.heightPoints = 792;
  page.actualText.push_back({{100, 100, 136, 110}, std::move(actualText), std::move(glyphText)});
  return page;
}

TEST(StructureCheck, ActualTextComparedInCanonicalForm) {
  struct Case {
    const char* actual;
    const char* glyphs;
    bool differs;
  };
  const Case cases[] = {
      {"000417", "000418", true},
      {"000417", "000417", false},
      {"file", "\xEF\xAC\x81le", false},  // the ligature U+FB01 unfolds to "fi"
      {"0 0 0417", "000417", false},      // spacing is not text
      {"", "000417", true},               // a span that declares nothing at all
      {"Wipe", "wipe", true},             // no case folding
  };
  for (const Case& c : cases) {
    const std::vector<Finding> found = checkStructure(pageWithSpan(c.actual, c.glyphs), 3);
    ASSERT_EQ(found.size(), c.differs ? 1u : 0u) << c.actual << " / " << c.glyphs;
    if (!c.differs) continue;
    EXPECT_EQ(found[0].code, "inkActualTextDiffers");
    EXPECT_EQ(found[0].page, 3);
    EXPECT_EQ(found[0].declaredWords, std::vector<std::string>{c.actual});
    EXPECT_EQ(found[0].glyphText, c.glyphs);
    EXPECT_EQ(found[0].box.xMin, 100);
  }
}

TEST(StructureCheck, OptionalContentNamesWhatDiffers) {
  render::InkPage page;
  page.widthPoints = 612;
  page.heightPoints = 792;
  page.optionalContent = {
      {"Screen", true, true, false}, {"Print", false, false, true}, {"Both", true, false, false}};
  const std::vector<Finding> found = checkStructure(page, 1);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].mechanism, "an optional content group on by default is off for printing");
  EXPECT_EQ(found[1].mechanism, "an optional content group off by default is on for printing");
  EXPECT_EQ(found[2].mechanism,
            "an optional content group on by default is off for viewing and off for printing");
  EXPECT_EQ(found[0].box.xMax, 612);
  EXPECT_EQ(found[0].box.yMax, 792);
}

// A hand-made page at 72 dpi (a pixel a point) with one word on a line, its
// glyphs 12 wide and 24 high at 20 pt, for the cluster and character
// rules. Each glyph's ink goes into the drawings it would be in, by what it
// declares.
class HandPage {
 public:
  enum class Role { kLetter, kMarks, kNothing };

  HandPage() {
    page_.widthPoints = kWidth;
    page_.heightPoints = kHeight;
    page_.dpi = 72;
    for (render::GreyBitmap* b : bitmaps()) {
      b->width = kWidth;
      b->height = kHeight;
      b->pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 255);
    }
    word_.fontSize = 20;
  }

  // A character of the word in cell `cell` (`width` 0: no advance, at the
  // cell's left edge), and the glyph drawing it. `ink` is in the cell's own
  // pixels, x from its left and y from the line's top.
  struct Ink {
    int x0, y0, x1, y1;
    bool frame = false;  // only the rectangle's edges, a pixel thick
  };
  HandPage& glyph(const std::string& text, int cell, Role role, std::vector<Ink> ink,
                  int width = 12, bool missingGlyph = false) {
    const double left = kLeft + 12.0 * cell;
    const render::Box box{left, kTop, left + width, kTop + 24};
    word_.text += text;
    word_.glyphs.push_back(box);
    word_.box = word_.glyphs.size() == 1
                    ? box
                    : render::Box{std::min(word_.box.xMin, box.xMin), kTop,
                                  std::max(word_.box.xMax, box.xMax), kTop + 24};
    render::GlyphDrawing g;
    g.box = box;
    g.text = text;
    g.declares = role != Role::kNothing;
    g.marksOnly = role == Role::kMarks;
    g.blendMode = "Normal";
    g.fontSize = 20;
    g.missingGlyph = missingGlyph;
    page_.glyphs.push_back(g);
    for (const Ink& i : ink) {
      for (int y = i.y0; y < i.y1; ++y) {
        for (int x = i.x0; x < i.x1; ++x) {
          if (i.frame && x > i.x0 && x < i.x1 - 1 && y > i.y0 && y < i.y1 - 1) continue;
          paint(static_cast<int>(left) + x, static_cast<int>(kTop) + y, role);
        }
      }
    }
    return *this;
  }

  render::InkPage page() const {
    render::InkPage out = page_;
    out.words = {word_};
    return out;
  }

 private:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 48;
  static constexpr double kLeft = 20;
  static constexpr double kTop = 12;

  std::vector<render::GreyBitmap*> bitmaps() {
    return {&page_.asIs, &page_.withoutDeclared, &page_.withoutUndeclared, &page_.withoutMarks};
  }

  void paint(int x, int y, Role role) {
    const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
    page_.asIs.pixels[at] = 0;
    if (role == Role::kNothing) page_.withoutDeclared.pixels[at] = 0;
    if (role != Role::kNothing) page_.withoutUndeclared.pixels[at] = 0;
    if (role != Role::kMarks) page_.withoutMarks.pixels[at] = 0;
  }

  render::InkPage page_;
  render::Word word_;
};

// Ink a letter, a hyphen and a missing-glyph box leave in a cell, and a
// stroke and an accent drawn from a glyph with no advance over the cell
// before it.
const HandPage::Ink kStem{4, 6, 8, 22};
const HandPage::Ink kStemBefore{-8, 6, -4, 22};
const HandPage::Ink kAccentBefore{-8, 1, -4, 4};
const HandPage::Ink kBar{2, 13, 10, 15};
const HandPage::Ink kFrame{1, 3, 11, 22, true};

TEST(CharacterRules, ClustersAndCharactersThatDrawNothing) {
  using Role = HandPage::Role;
  struct Case {
    const char* name;
    HandPage page;
    std::vector<std::string> codes;  // in position order
    std::int64_t notCheckable = 0;
  };
  const Case cases[] = {
      {"decomposed e and its accent, the mark with no advance",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("e", 1, Role::kLetter, {kStem})
           .glyph("\u0301", 2, Role::kMarks, {kAccentBefore}, 0)
           .glyph("b", 2, Role::kLetter, {kStem}),
       {}},
      {"a mark its font draws inside the letter, or not at all",
       HandPage()
           .glyph("q", 0, Role::kLetter, {kStem})
           .glyph("\u0303", 1, Role::kMarks, {})
           .glyph("x", 2, Role::kLetter, {kStem}),
       {}},
      {"a letter that draws nothing under a mark that draws",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("e", 1, Role::kLetter, {})
           .glyph("\u0301", 2, Role::kMarks, {kAccentBefore, kStemBefore}, 0)
           .glyph("b", 2, Role::kLetter, {kStem}),
       {"inkHiddenText"}},
      {"a mark with no letter whose cluster draws nothing",
       HandPage().glyph("\u0301", 0, Role::kMarks, {}).glyph("b", 1, Role::kLetter, {kStem}),
       {"inkHiddenText"}},
      {"zero-width space, joiner and variation selector drawing nothing",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u200B", 1, Role::kNothing, {})
           .glyph("\u200D", 2, Role::kNothing, {}, 0)
           .glyph("b", 2, Role::kLetter, {kStem})
           .glyph("\uFE0F", 3, Role::kNothing, {}),
       {}},
      {"a letter declared beside a joiner still draws",
       HandPage()
           .glyph("a", 0, Role::kLetter, {})
           .glyph("\u200D", 1, Role::kNothing, {kStemBefore}, 0)
           .glyph("b", 1, Role::kLetter, {kStem}),
       {"inkHiddenText", "inkUndeclaredInk"}},
      {"a zero-width space that draws a stroke",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u200B", 1, Role::kNothing, {kStem})
           .glyph("b", 2, Role::kLetter, {kStem}),
       {"inkUndeclaredInk"}},
      {"a soft hyphen drawn as a hyphen",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u00AD", 1, Role::kNothing, {kBar})
           .glyph("b", 2, Role::kLetter, {kStem}),
       {}},
      {"a soft hyphen drawn as a stroke",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u00AD", 1, Role::kNothing, {kStem})
           .glyph("b", 2, Role::kLetter, {kStem}),
       {"inkUndeclaredInk"}},
      {"a soft hyphen's bar across a letter",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("1", 1, Role::kLetter, {kStem})
           .glyph("\u00AD", 1, Role::kNothing, {kBar}),
       {"inkForeignInk", "inkUndeclaredInk"}},
      {"an ideographic space drawn as the missing-glyph box",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u3000", 1, Role::kNothing, {kFrame}, 12, true)
           .glyph("b", 2, Role::kLetter, {kStem}),
       {},
       1},
      {"a joiner's missing-glyph box over the next letter",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u200D", 1, Role::kNothing, {kFrame}, 0, true)
           .glyph("b", 1, Role::kLetter, {kStem}),
       {},
       1},
      {"a missing glyph of a space that draws a stroke",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u3000", 1, Role::kNothing, {kStem}, 12, true)
           .glyph("b", 2, Role::kLetter, {kStem}),
       {"inkUndeclaredInk"}},
      {"a missing glyph of a space that draws a filled box",
       HandPage()
           .glyph("a", 0, Role::kLetter, {kStem})
           .glyph("\u00A0", 1, Role::kNothing, {{1, 3, 11, 22}}, 12, true)
           .glyph("b", 2, Role::kLetter, {kStem}),
       {"inkUndeclaredInk"}},
  };
  for (const Case& c : cases) {
    const PageCheck checked = checkPage(c.page.page(), 1, defaultThresholds());
    std::vector<std::string> codes;
    for (const Finding& f : checked.findings) codes.push_back(f.code);
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(checked.wordsNotCheckable, c.notCheckable) << c.name;
  }
}

}  // namespace
}  // namespace kv::ink
