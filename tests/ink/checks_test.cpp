// The structure checks on hand-made pages: what counts as replaced text and
// as optional content in two minds; and the rules on a glyph's own ink.
#include "ink/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ink/ink_codes.h"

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
    EXPECT_EQ(found[0].code, FindingCode::kActualTextDiffers);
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
    EXPECT_EQ(codesOf(checked.findings), c.codes) << c.name;
    EXPECT_EQ(checked.wordsNotCheckable, c.notCheckable) << c.name;
  }
}

}  // namespace
}  // namespace kv::ink

namespace kv::ink {
namespace {

// The rules on a glyph's own ink read the drawing state and the boxes, not
// the pixels, so hand-made pages without bitmaps show them.
render::GlyphDrawing drawn(render::Box box, std::string text, std::string glyphId = "f/gid:1") {
  render::GlyphDrawing g;
  g.box = box;
  g.text = std::move(text);
  g.declares = true;
  g.glyphId = std::move(glyphId);
  g.narrowPoints = 10;
  g.widePoints = 10;
  return g;
}

render::InkPage blankPage() {
  render::InkPage page;
  page.widthPoints = 612;
  page.heightPoints = 792;
  return page;
}

TEST(GlyphRules, SqueezedAndPartlyDrawnGlyphsByTheirMeasures) {
  struct Case {
    double narrow, wide, bodyShown;
    bool inPattern;
    const char* code;  // nullptr: no finding
  };
  const Case cases[] = {
      {10, 10, 1, false, nullptr},
      {5, 10, 1, false, nullptr},    // condensed to half its width: ordinary type
      {2.6, 10, 1, false, nullptr},  // just above a quarter
      {2.4, 10, 1, false, "inkSqueezedGlyph"},
      {1.9, 7, 1, false, "inkSqueezedGlyph"},  // under 2 pt across, readable along
      {0.2, 10, 1, false, "inkSqueezedGlyph"},
      {1.5, 1.5, 1, false, nullptr},  // tiny on both axes: the hidden-text rule's
      {0.2, 10, 1, true, nullptr},    // a pattern cell is drawn whatever it declares
      {10, 10, 0.95, false, nullptr},
      {10, 10, 0.85, false, "inkPartlyDrawnGlyph"},
      {10, 10, 0, false, "inkPartlyDrawnGlyph"},
  };
  for (const Case& c : cases) {
    render::InkPage page = blankPage();
    page.words.push_back({"7", {100, 100, 106, 110}, {{100, 100, 106, 110}}, 10});
    render::GlyphDrawing g = drawn({100, 100, 106, 110}, "7");
    g.narrowPoints = c.narrow;
    g.widePoints = c.wide;
    g.bodyShown = c.bodyShown;
    g.inPattern = c.inPattern;
    page.glyphs.push_back(g);
    const PageCheck checked = checkPage(page, 1, defaultThresholds());
    const std::string row = std::to_string(c.narrow) + " by " + std::to_string(c.wide) + ", body " +
                            std::to_string(c.bodyShown);
    if (c.code == nullptr) {
      EXPECT_TRUE(checked.findings.empty()) << row << ": " << codeName(checked.findings[0].code);
      continue;
    }
    ASSERT_EQ(codesOf(checked.findings), std::vector<std::string>{c.code}) << row;
    EXPECT_EQ(checked.findings[0].declaredWords, std::vector<std::string>{"7"});
    EXPECT_EQ(checked.findings[0].box.xMin, 100);
    EXPECT_EQ(checked.findings[0].severity, Severity::kFailure);
  }
}

TEST(GlyphRules, StackedLettersButNotKerningOrMarks) {
  struct Case {
    const char* name;
    std::vector<render::Word> words;
    bool stacked;
  };
  const auto word = [](std::string text, std::vector<render::Box> glyphs) {
    render::Box box = glyphs.front();
    for (const render::Box& g : glyphs)
      box = {std::min(box.xMin, g.xMin), box.yMin, std::max(box.xMax, g.xMax), box.yMax};
    return render::Word{std::move(text), box, std::move(glyphs), 10};
  };
  const Case cases[] = {
      {"kerned pair", {word("AV", {{0, 0, 6.7, 10}, {5.5, 0, 12.2, 10}})}, false},
      // Helvetica kerns "P." by 0.18 em: a quarter of their united boxes.
      {"kerned full stop", {word("P.", {{0, 0, 6.67, 10}, {4.87, 0, 7.65, 10}})}, false},
      {"ligature", {word("fi", {{0, 0, 3, 10}, {3, 0, 6, 10}})}, false},
      {"combining mark", {word("e\xCC\x81", {{0, 0, 5.6, 10}, {0, 0, 5.6, 10}})}, false},
      {"spacing accent kerned over its letter",
       {word("e\xC2\xB4", {{0, 0, 5.6, 10}, {0.3, 0, 5.3, 10}})},
       false},
      {"modifier letter", {word("e\xCB\x86", {{0, 0, 5.6, 10}, {0.3, 0, 5.3, 10}})}, false},
      {"the next line", {word("1", {{0, 0, 6, 10}}), word("7", {{0, 12, 6, 22}})}, false},
      {"two digits in one place", {word("17", {{0, 0, 6, 10}, {0.6, 0, 6.6, 10}})}, true},
      {"two words in one place", {word("1", {{0, 0, 6, 10}}), word("7", {{0, 0, 6, 10}})}, true},
  };
  for (const Case& c : cases) {
    render::InkPage page = blankPage();
    page.words = c.words;
    const PageCheck checked = checkPage(page, 2, defaultThresholds());
    if (!c.stacked) {
      EXPECT_TRUE(checked.findings.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(codesOf(checked.findings), std::vector<std::string>{"inkStackedGlyphs"}) << c.name;
    EXPECT_EQ(checked.findings[0].page, 2);
    EXPECT_EQ(checked.findings[0].box.xMin, 0);
    EXPECT_EQ(checked.findings[0].box.xMax, c.words.size() == 1 ? 6.6 : 6);
    EXPECT_EQ(checked.findings[0].declaredWords.size(), c.words.size()) << c.name;
  }
}

TEST(GlyphRules, TheSameVisibleCharacter) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"1", "7", false},
      {"3", "8", false},
      {"e", "\xC3\xA9", false},      // an accent is another letter
      {"fi", "\xEF\xAC\x81", true},  // the ligature U+FB01 unfolds to "fi"
      {"-", "\xE2\x80\x90", true},   // U+2010 HYPHEN
      {"A", "\xCE\x91", true},       // Greek capital Alpha
      {"a", "\xD0\xB0", true},       // Cyrillic small a
      {"a", "A", true},              // one outline for both cases
      {"0", "O", true},
      {"1", "l", true},
      {"'", "\xE2\x80\x99", true},  // U+2019 RIGHT SINGLE QUOTATION MARK
      {"K", "\xE2\x84\xAA", true},  // U+212A KELVIN SIGN
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameVisibleCharacter(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(sameVisibleCharacter(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// One outline declared as a 1 on page 1 and as a 7 on page 2: found on
// page 2, naming page 1 and what it was declared as there.
TEST(GlyphRules, OneOutlineDeclaredAsTwoCharactersAcrossPages) {
  OutlineUses outlines;
  render::InkPage first = blankPage();
  first.glyphs = {drawn({100, 100, 106, 110}, "1", "f/gid:20"),
                  drawn({106, 100, 112, 110}, "7", "f/gid:26")};
  EXPECT_TRUE(checkPage(first, 1, defaultThresholds(), outlines).findings.empty());

  render::InkPage second = blankPage();
  second.words.push_back(
      {"07", {200, 100, 212, 110}, {{200, 100, 206, 110}, {206, 100, 212, 110}}, 10});
  second.glyphs = {drawn({200, 100, 206, 110}, "0", "f/gid:17"),
                   drawn({206, 100, 212, 110}, "7", "f/gid:20"),  // the 1's outline
                   drawn({300, 100, 306, 110}, "1", "f/gid:20"),
                   drawn({400, 100, 406, 110}, "7", "f/gid:26")};
  // The missing-glyph box stands for every character the font lacks.
  for (const char* text : {"\xE4\xB8\xAD", "\xE6\x96\x87"}) {
    second.glyphs.push_back(drawn({500, 100, 510, 110}, text, "f/gid:0"));
    second.glyphs.back().missingGlyph = true;
  }
  const PageCheck checked = checkPage(second, 2, defaultThresholds(), outlines);
  ASSERT_EQ(codesOf(checked.findings), std::vector<std::string>{"inkOutlineTwoCharacters"});
  const Finding& f = checked.findings[0];
  EXPECT_EQ(f.page, 2);
  EXPECT_EQ(f.box.xMin, 206);
  EXPECT_EQ(f.declaredWords, std::vector<std::string>{"07"});
  EXPECT_EQ(f.seen, "1");
  EXPECT_EQ(f.mechanism,
            "its font draws the same outline where it declares another character on page 1; "
            "the map to Unicode names one of the two falsely");
  EXPECT_EQ(checked.measures.outlinesDeclaredTwice, 1);
}

}  // namespace
}  // namespace kv::ink
