// Shaped /ActualText spans on hand-made pages: Devanagari as LibreOffice
// writes it (a cluster's text on its vowel sign, the consonant's glyph
// declaring nothing, a span over the two) is judged as one drawing of the
// span's text, and counted as not checkable; what a forger does with spans
// and glyphs that declare nothing is still found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ink/checks.h"
#include "ink/ink_codes.h"
#include "platform/render.h"

namespace kv::ink {
namespace {

// A page at 72 dpi (a pixel a point), its text layer given word by word and
// its glyph drawings one by one, each glyph's ink put into the drawings it
// would be in by whether it declares.
class SpanPage {
 public:
  struct Ink {
    int x0, y0, x1, y1;  // page pixels
  };

  SpanPage() {
    page_.widthPoints = kWidth;
    page_.heightPoints = kHeight;
    page_.dpi = 72;
    for (render::GreyBitmap* b : {&page_.asIs, &page_.withoutDeclared, &page_.withoutUndeclared}) {
      b->width = kWidth;
      b->height = kHeight;
      b->pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 255);
    }
  }

  // A word of the text layer, with one box per character (from x, each
  // `widths` wide, a line from y 12 to 36).
  SpanPage& word(const std::string& text, double x, std::vector<double> widths) {
    render::Word w;
    w.text = text;
    w.fontSize = 20;
    for (double width : widths) {
      w.glyphs.push_back({x, kTop, x + width, kBottom});
      x += width;
    }
    w.box = {w.glyphs.front().xMin, kTop, w.glyphs.back().xMax, kBottom};
    page_.words.push_back(w);
    return *this;
  }

  // A glyph drawing from x0 to x1 declaring `text`, in span `span` (-1:
  // none), leaving `ink`.
  SpanPage& glyph(double x0, double x1, const std::string& text, int span, std::vector<Ink> ink) {
    render::GlyphDrawing g;
    g.box = {x0, kTop, x1, kBottom};
    g.text = text;
    g.declares = !text.empty();
    g.blendMode = "Normal";
    g.fontSize = 20;
    g.widePoints = g.narrowPoints = 20;
    g.actualTextSpan = span;
    page_.glyphs.push_back(g);
    for (const Ink& i : ink) {
      for (int y = i.y0; y < i.y1; ++y) {
        for (int x = i.x0; x < i.x1; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
          page_.asIs.pixels[at] = 0;
          (g.declares ? page_.withoutUndeclared : page_.withoutDeclared).pixels[at] = 0;
        }
      }
    }
    return *this;
  }

  SpanPage& span(double x0, double x1, const std::string& actualText, const std::string& glyphText,
                 bool taken = true) {
    page_.actualText.push_back({{x0, kTop, x1, kBottom}, actualText, glyphText, taken});
    return *this;
  }

  const render::InkPage& page() const { return page_; }

 private:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 48;
  static constexpr double kTop = 12;
  static constexpr double kBottom = 36;

  render::InkPage page_;
};

const std::string kMi = "\u092E\u093F";  // DEVANAGARI LETTER MA, VOWEL SIGN I
const std::string kNi = "\u0928\u093F";  // NA, VOWEL SIGN I
const std::string kTa = "\u091F";        // TTA

// The vowel sign I drawn before its consonant, from x 20 to 26; the
// consonant MA from 26 to 44; TTA from 44 to 56.
const std::vector<SpanPage::Ink> kVowelSign = {{21, 16, 24, 34}};
const std::vector<SpanPage::Ink> kConsonant = {{27, 16, 43, 19}, {37, 16, 41, 34}};
const std::vector<SpanPage::Ink> kTta = {{46, 16, 54, 19}, {48, 19, 51, 34}};

// "मिट" drawn by three glyphs, the first two in span 0 with `actualText`:
// the vowel sign declaring `vowelSign`, MA declaring nothing.
SpanPage written(const std::string& actualText, const std::string& vowelSign,
                 std::vector<SpanPage::Ink> vowelInk, std::vector<SpanPage::Ink> consonantInk,
                 bool taken = true) {
  SpanPage p;
  p.word(actualText + kTa, 20, {12, 12, 12})
      .glyph(20, 26, vowelSign, 0, std::move(vowelInk))
      .glyph(26, 44, "", 0, std::move(consonantInk))
      .glyph(44, 56, kTa, -1, kTta)
      .span(20, 44, actualText, vowelSign, taken);
  return p;
}

TEST(ShapedSpan, JudgedAsOneDrawingOfItsText) {
  struct Case {
    const char* name;
    SpanPage page;
    std::vector<std::string> codes;  // in position order
    std::int64_t notCheckable;
  };
  const Case cases[] = {
      {"the cluster's text on its vowel sign, the consonant declaring nothing",
       written(kMi, kMi, kVowelSign, kConsonant),
       {},
       1},
      {"every glyph of the span declaring nothing",
       written(kMi, "", kVowelSign, kConsonant),
       {},
       1},
      {"glyphs declaring another text than the span",
       written(kMi, kNi, kVowelSign, kConsonant),
       {"inkForeignInk", "inkActualTextDiffers", "inkUndeclaredInk"},
       0},
      {"a span whose glyphs draw nothing", written(kMi, kMi, {}, {}), {"inkHiddenText"}, 1},
      {"a span whose glyphs declaring nothing draw nothing, nor do the others",
       written(kMi, "", {}, {}),
       {"inkHiddenText"},
       1},
      {"digits over glyphs that declare nothing",
       written("17", "", kVowelSign, kConsonant),
       {"inkHiddenText", "inkActualTextDiffers", "inkUndeclaredInk"},
       0},
      // The text pass keeps none of a span that holds another.
      {"a span the text pass does not take",
       written(kMi, "", kVowelSign, kConsonant, false),
       {"inkHiddenText", "inkActualTextDiffers", "inkUndeclaredInk"},
       0},
  };
  for (const Case& c : cases) {
    const PageCheck checked = checkPage(c.page.page(), 1, defaultThresholds());
    EXPECT_EQ(codesOf(checked.findings), c.codes) << c.name;
    EXPECT_EQ(checked.wordsNotCheckable, c.notCheckable) << c.name;
    EXPECT_EQ(checked.wordsCompared, 1 - c.notCheckable) << c.name;
  }
}

// The ink of a shaped span's silent glyph is its own text's only: over a
// digit beside it, it is still foreign to the digit.
TEST(ShapedSpan, ItsInkIsForeignToOtherWords) {
  SpanPage p;
  p.word(kTa, 61, {19})
      .word("3", 54, {12})
      .glyph(54, 66, "3", -1, {{56, 16, 64, 34}})
      .glyph(61, 80, "", 0, {{61, 22, 66, 28}, {68, 16, 78, 34}})
      .span(61, 80, kTa, "");
  const PageCheck checked = checkPage(p.page(), 1, defaultThresholds());
  ASSERT_EQ(checked.findings.size(), 1u);
  EXPECT_EQ(codeName(checked.findings[0].code), "inkForeignInk");
  EXPECT_EQ(checked.findings[0].declaredWords, std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace kv::ink
