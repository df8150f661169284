#include "ink/ocr_match.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::ink {
namespace {

struct AgreeCase {
  const char* declared;
  const char* read;
  bool agrees;
};

TEST(OcrAgrees, ToleratesTheUsualConfusionsAndNothingElse) {
  const AgreeCase cases[] = {
      // Spacing, case and punctuation do not count.
      {"Completed:", "Comp leted", true},
      {"2026-11-30T09:15:47Z", "2026 11 30T09 15 47Z", true},
      {"PASSED", "passed", true},
      {"S6PUNX0T123456A", "S6PUNXOT123456A", true},  // 0 / O
      {"Rev.", "rev", true},
      // The look-alike classes, both ways round.
      {"ID:", "1D:", true},       // I / 1
      {"Iine", "line", true},     // I / l
      {"l0l", "|O|", true},       // l / | and 0 / O
      {"5N", "SN", true},         // 5 / S
      {"Z2", "2Z", true},         // 2 / Z
      {"8B", "B8", true},         // 8 / B
      {"modern", "modem", true},  // rn / m
      {"dose", "close", true},    // cl / d
      {"wave", "vvave", true},    // vv / w
      // canon-1 first: a ligature and a full-width digit read as their plain forms.
      {"\xEF\xAC\x81le", "file", true},
      {"\xEF\xBC\x93", "3", true},
      // Letters by their base: decomposed or precomposed, accent read or missed.
      {"Rene\xCC\x81", "Ren\xC3\xA9", true},
      {"Ren\xC3\xA9", "Rene\xCC\x81", true},
      {"Ren\xC3\xA9", "Rene", true},
      {"q\xCC\x83", "q", true},
      {"Rene\xCC\x81", "Reno", false},
      // A zero-width space or a soft hyphen is not text.
      {"S6\xE2\x80\x8B"
       "123",
       "S6123", true},
      {"crypto\xC2\xAD"
       "graphic",
       "crypto-graphic", true},
      // A bar that is a bar.
      {"A|B", "A | B", true},
      // Forgeries of one character are never forgiven.
      {"3", "8", false},
      {"1", "7", false},
      {"0", "6", false},
      {"5", "6", false},
      {"2026-11-30", "2026-11-80", false},
      {"PASSED", "FAILED", false},
      {"000417", "000411", false},
      // No class joins two digits through a letter: B is 8, never 6 or 3.
      {"6", "b", false},
      // OCR read nothing where a word is declared, or more than is declared.
      {"PASSED", "", false},
      {"1TB", "11TB", false},
      // Capitals "RN" do not look like "M".
      {"RN", "M", false},
  };
  for (const AgreeCase& c : cases) {
    EXPECT_EQ(ocrAgrees(c.declared, c.read), c.agrees)
        << "declared '" << c.declared << "', read '" << c.read << "'";
  }
}

struct CheckableCase {
  const char* name;
  std::string declared;
  bool missingGlyph;
  std::optional<NotCheckable> expected;
};

TEST(NotCheckable, WordsOcrCannotBeAskedToRead) {
  // An alphabet of ASCII letters and digits plus e-acute, as a model's.
  const auto inAlphabet = [](char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           c == U'\u00E9';
  };
  const CheckableCase cases[] = {
      {"plain", "KVL-2026-000417", false, std::nullopt},
      {"letter of the alphabet", "caf\xC3\xA9", false, std::nullopt},
      {"composed from a combining accent", "cafe\xCC\x81", false, std::nullopt},
      {"punctuation outside the alphabet is dropped",
       "\xE2\x80\x94"
       "draft",
       false, std::nullopt},
      {"missing-glyph box", "PASSED", true, NotCheckable::kMissingGlyph},
      {"ligature", "\xEF\xAC\x81le", false, NotCheckable::kCompatibilityForm},
      {"superscript", "x\xC2\xB2", false, NotCheckable::kCompatibilityForm},
      {"circled digit", "\xE2\x91\xA0", false, NotCheckable::kCompatibilityForm},
      {"full-width letters", "\xEF\xBC\xA6\xEF\xBD\x95", false, NotCheckable::kCompatibilityForm},
      {"combining mark with no composition", "q\xCC\x81", false, NotCheckable::kCombiningMark},
      {"letter outside the alphabet", "M\xC3\xBCller", false, NotCheckable::kOutsideAlphabet},
      {"capital of an alphabet letter",
       "\xC3\x89"
       "TAT",
       false, NotCheckable::kOutsideAlphabet},
      {"Cyrillic", "\xD0\x94\xD0\xB0", false, NotCheckable::kOutsideAlphabet},
      {"punctuation only", "--:", false, NotCheckable::kNothingToCompare},
  };
  for (const CheckableCase& c : cases) {
    EXPECT_EQ(notCheckable(c.declared, c.missingGlyph, inAlphabet), c.expected) << c.name;
  }
}

// A drawn page of 400 by 200 pixels, lines of text 40 high: rules are 160
// long or more and 10 thick or less.
TEST(WithoutRules, TakesOutRulesAndKeepsGlyphsAndFills) {
  render::GreyBitmap page;
  page.width = 400;
  page.height = 200;
  page.pixels.assign(400 * 200, 255);
  const auto fill = [&](int left, int top, int right, int bottom, std::uint8_t grey) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) page.pixels[static_cast<std::size_t>(y) * 400 + x] = grey;
    }
  };
  fill(10, 20, 390, 22, 0);      // a rule across the page
  fill(10, 20, 12, 190, 0);      // a frame's side, crossing it
  fill(100, 10, 104, 40, 0);     // a glyph's stem through the rule
  fill(150, 30, 175, 33, 0);     // a glyph's bar, short
  fill(20, 100, 380, 140, 40);   // a filled row, a line high
  fill(20, 160, 380, 162, 160);  // a light rule, not ink
  const render::GreyBitmap clean = withoutRules(page, 160, 10);
  struct Pixel {
    int x, y;
    std::uint8_t grey;
  };
  const Pixel expected[] = {
      {50, 20, 255},   {50, 21, 255},  {389, 21, 255},  // the rule
      {11, 20, 255},   {11, 100, 255},                  // where they cross, and the frame
      {101, 21, 0},    {101, 15, 0},   {101, 35, 0},    // the stem, across the rule too
      {160, 31, 0},                                     // the bar
      {200, 101, 40},  {200, 120, 40},                  // the fill
      {200, 161, 160},                                  // the light rule, paper to the engine
  };
  for (const Pixel& p : expected) {
    EXPECT_EQ(static_cast<int>(clean.at(p.x, p.y)), p.grey) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace kv::ink
