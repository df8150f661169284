// The OCR comparison against a scripted engine: which readings count as a
// disagreement, where, and what is read again, whatever a real engine would
// spell. Pages are drawn at 72 dpi here, so a pixel is a point.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ink/ocr_check.h"
#include "ink/ocr_match.h"
#include "platform/render.h"
#include "support/certificate.h"
#include "support/fake_ocr_engine.h"
#include "support/run_binary.h"

namespace kv::ink {
namespace {

using kv::testing::FakeOcrEngine;
using kv::testing::ocrWord;
using Look = FakeOcrEngine::Look;

constexpr int kGlyph = 10;  // each glyph 10 pt wide, 20 pt high

render::Word declared(const std::string& text, int x, int y) {
  render::Word w;
  w.text = text;
  w.box = {double(x), double(y), double(x + kGlyph * int(text.size())), double(y + 20)};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const double left = x + kGlyph * double(i);
    w.glyphs.push_back({left, double(y), left + kGlyph, double(y + 20)});
  }
  w.fontSize = 16;
  return w;
}

ocr::PixelBox boxOf(const render::Word& w) {
  return {int(w.box.xMin), int(w.box.yMin), int(w.box.xMax), int(w.box.yMax)};
}

render::GreyBitmap paper() {
  render::GreyBitmap page;
  page.width = 600;
  page.height = 300;
  page.pixels.assign(600 * 300, 255);
  return page;
}

// The page with each glyph of `word` shaded apart, a little darker than
// the last, so that a copy of one glyph tells which it is.
constexpr int kShade = 250;
render::GreyBitmap shaded(const render::Word& word) {
  render::GreyBitmap page = paper();
  for (std::size_t i = 0; i < word.glyphs.size(); ++i) {
    const render::Box& g = word.glyphs[i];
    for (int y = int(g.yMin); y < int(g.yMax); ++y) {
      for (int x = int(g.xMin); x < int(g.xMax); ++x) {
        page.pixels[std::size_t(y * page.width + x)] = std::uint8_t(kShade - int(i));
      }
    }
  }
  return page;
}

// The character of `word` whose glyph `image` (a copy of one glyph of a
// page shaded by `shaded`) shows, or "".
std::string glyphShown(const render::Word& word, const render::GreyBitmap& image) {
  if (image.width <= 0 || image.height <= 0) return "";
  const int at = kShade - image.at(image.width / 2, image.height / 2);
  return at >= 0 && at < int(word.text.size()) ? word.text.substr(std::size_t(at), 1) : "";
}

struct Case {
  const char* name;
  std::string pageReads;   // what the page reading gives on the value
  std::string looksRead;   // every second look at the value (line and word)
  std::string glyphsRead;  // glyph by glyph: one character per glyph ('.' nothing,
                           // '=' the declared one, '2' the declared one twice)
  bool disagrees;
};

// The value "S6P1" beside the label "Serial:", read as scripted.
TEST(CompareWithOcr, ADisagreementCountsOnlyWhenTheGlyphReadingConfirmsIt) {
  const Case cases[] = {
      {"read as declared: no second look", "S6P1", "", "", false},
      {"a letter put in, every glyph as declared", "SO6P1", "SO6P1", "====", false},
      {"a letter put in, the glyphs read nothing", "SO6P1", "SO6P1", "....", false},
      {"a letter put in, one glyph another digit", "SO6P7", "SO6P7", "===7", true},
      {"a letter put in, one glyph read as two", "SO6P1", "SO6P1", "=2==", false},
      {"a digit for another, the glyphs agree", "S6P7", "S6P7", "===7", true},
      {"a digit for another in every look, glyphs as declared", "S6P7", "S6P7", "====", false},
      {"a digit for another, the glyphs read nothing", "S6P7", "S6P7", "....", true},
      {"a digit left out", "S6P", "S6P", "=.==", true},
      {"a second look agrees", "S6PT", "S6P1", "", false},
  };
  const std::vector<render::Word> words = {declared("Serial:", 20, 40), declared("S6P1", 120, 40)};
  const render::GreyBitmap page = shaded(words[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOcrEngine engine;
    engine.pageWords = {ocrWord("Serial:", boxOf(words[0])), ocrWord(c.pageReads, boxOf(words[1]))};
    engine.look = [&](Look look, const render::GreyBitmap& image, ocr::PixelBox) -> std::string {
      if (look != Look::kCharacter) return c.looksRead;
      const std::string glyph = glyphShown(words[1], image);
      if (glyph.empty() || c.glyphsRead.empty()) return "";
      const std::size_t at = words[1].text.find(glyph);
      const char read = c.glyphsRead.at(at);
      if (read == '2') return glyph + glyph;
      return read == '=' ? glyph : read == '.' ? "" : std::string(1, read);
    };
    const std::optional<OcrPageResult> result = compareWithOcr(engine, page, 72, words);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->wordsCompared, 2);
    ASSERT_EQ(result->disagreements.size(), c.disagrees ? 1u : 0u);
    if (c.disagrees) {
      const OcrDisagreement& d = result->disagreements[0];
      EXPECT_EQ(d.declared, std::vector<std::string>{"S6P1"});
      EXPECT_EQ(d.box.xMin, 120);
      EXPECT_EQ(d.box.xMax, 160);
      EXPECT_EQ(d.box.yMin, 40);
    }
    // The label read as declared is never looked at again; the value is read
    // glyph by glyph, each glyph alone and three times as large, only when
    // every look disagrees.
    for (const auto& [look, box] : engine.looks) {
      if (look == Look::kCharacter) {
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.right, 3 * kGlyph);
        EXPECT_EQ(box.bottom, 3 * 20);
      } else {
        EXPECT_GE(box.left, 118);
      }
    }
    const bool looksDisagree = !c.looksRead.empty() && !ocrAgrees("S6P1", c.looksRead);
    EXPECT_EQ(engine.looksOfKind(Look::kCharacter), looksDisagree ? 4u : 0u);
  }
}

// Ink outside every declared word counts as text only when the page reads
// it as at least two letters or digits with some confidence, and a look at
// it alone reads so again; a declared word of one character is compared
// like any other.
TEST(CompareWithOcr, WhatCountsOutsideTheWordsAndSmallWords) {
  struct Outside {
    const char* name;
    std::string read;
    float confidence;
    std::string again;
    bool counts;
  };
  const Outside cases[] = {
      {"one character", "l", 95, "l", false},
      {"two letters", "AB", 90, "AB", true},
      {"two letters, not read again", "AB", 90, "", false},
      {"two letters, little confidence", "AB", 10, "AB", false},
      {"punctuation only", "--", 90, "--", false},
  };
  const std::vector<render::Word> words = {declared("Result:", 20, 40), declared("5", 120, 40)};
  const ocr::PixelBox outside{300, 200, 330, 220};
  for (const Outside& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOcrEngine engine;
    engine.pageWords = {ocrWord("Result:", boxOf(words[0])), ocrWord("5", boxOf(words[1])),
                        ocrWord(c.read, outside, c.confidence)};
    engine.look = [&](Look, const render::GreyBitmap&, ocr::PixelBox box) {
      return box.left < 250 ? std::string() : c.again;
    };
    const std::optional<OcrPageResult> result = compareWithOcr(engine, paper(), 72, words);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->wordsCompared, 2);
    ASSERT_EQ(result->disagreements.size(), c.counts ? 1u : 0u);
    if (c.counts) {
      EXPECT_TRUE(result->disagreements[0].declared.empty());
      EXPECT_EQ(result->disagreements[0].box.xMin, 300);
      EXPECT_EQ(result->disagreements[0].box.yMin, 200);
    }
  }

  // The one-digit word read as another digit everywhere is a disagreement.
  FakeOcrEngine engine;
  engine.pageWords = {ocrWord("Result:", boxOf(words[0])), ocrWord("8", boxOf(words[1]))};
  engine.look = [](Look, const render::GreyBitmap&, ocr::PixelBox) { return std::string("8"); };
  const std::optional<OcrPageResult> result = compareWithOcr(engine, paper(), 72, words);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->disagreements.size(), 1u);
  EXPECT_EQ(result->disagreements[0].declared, std::vector<std::string>{"5"});
}

// White text on a dark band is read from its negative: the engine is shown
// dark ink on light paper wherever it looks.
TEST(CompareWithOcr, TextOnADarkBandIsReadAsDarkOnLight) {
  render::GreyBitmap page = paper();
  for (int y = 30; y < 70; ++y) {
    for (int x = 0; x < 600; ++x) page.pixels[std::size_t(y) * 600 + std::size_t(x)] = 40;
  }
  const std::vector<render::Word> words = {declared("of", 120, 40)};
  FakeOcrEngine engine;
  engine.pageWords = {ocrWord("Gi", boxOf(words[0]))};
  bool sawDarkPaper = false;
  engine.look = [&](Look, const render::GreyBitmap& image, ocr::PixelBox box) {
    const bool dark = image.at(box.left, box.top) < 128;
    sawDarkPaper = sawDarkPaper || dark;
    return std::string(dark ? "Gi" : "of");
  };
  const std::optional<OcrPageResult> result = compareWithOcr(engine, page, 72, words);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->disagreements.empty());
  EXPECT_FALSE(sawDarkPaper);
}

// A page whose reading runs out of time is not read: no finding, every word
// not checkable, and no failure of the check.
TEST(OcrPage, APageOverItsTimeBudgetIsNotRead) {
  using namespace kv::testing;
  const std::string path = makeTempDir() + "/genuine.pdf";
  writeFile(path, writePdf(CertificateBuilder{}.seal().pdf));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<render::InkPage> drawn = doc->inspect(0, 150);
  ASSERT_TRUE(drawn);
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);

  for (const int calls : {0, 1, 3}) {
    SCOPED_TRACE(calls);
    FakeOcrEngine engine;
    engine.pageWords = {ocrWord("WRONG", {80, 80, 300, 120})};
    engine.callsBeforeDeadline = calls;
    const std::optional<OcrPage> read =
        ocrPage(*doc, engine, 0, *drawn, later);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->notRead);
    EXPECT_TRUE(read->findings.empty());
    EXPECT_EQ(read->wordsCompared, 0);
    EXPECT_EQ(read->wordsNotCheckable, std::int64_t(drawn->words.size()));
    EXPECT_FALSE(engine.pastDeadline());  // the deadline ends with the page
  }

  // An engine that fails for its own reasons fails the page.
  FakeOcrEngine failing;
  failing.failPage = true;
  EXPECT_FALSE(
      ocrPage(*doc, failing, 0, *drawn, later));
}

}  // namespace
}  // namespace kv::ink
