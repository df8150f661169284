// The Splash binding's record of how glyphs are drawn, on files written at
// test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/render.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::render {
namespace {

using namespace kv::testing;

std::vector<GlyphDrawing> glyphsOfPage(const PdfDescription& pdf, int index) {
  static const std::string dir = makeTempDir();
  const std::string path = dir + "/glyphs.pdf";
  writeFile(path, writePdf(pdf));
  std::unique_ptr<RenderDocument> doc = openForRendering(path);
  EXPECT_NE(doc, nullptr);
  if (!doc) return {};
  std::optional<InkPage> page = doc->inspect(index, 72);
  EXPECT_TRUE(page);
  return page ? page->glyphs : std::vector<GlyphDrawing>{};
}

// The page without glyphs that declare nothing is drawn only where one of
// them leaves a mark, and what is left out is exactly that drawing: on a
// genuine page (spaces with empty outlines) it is the page as it is, pixel
// for pixel; where spaces draw a digit it is drawn, and is the page drawn
// without them.
TEST(RenderSplash, DrawsThePageWithoutUndeclaredGlyphsOnlyWhereTheyMark) {
  const std::string dir = makeTempDir();
  SealedCertificate genuine = CertificateBuilder{}.seal();
  SealedCertificate forged = CertificateBuilder{}.seal();
  forge(forged, Forgery::kSpacesDrawInk);
  for (const auto& [name, pdf, drawn] :
       {std::tuple{"genuine", genuine.pdf, false}, std::tuple{"forged", forged.pdf, true}}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name + ".pdf";
    writeFile(path, writePdf(pdf));
    std::unique_ptr<RenderDocument> doc = openForRendering(path);
    ASSERT_NE(doc, nullptr);
    const std::optional<InkPage> page = doc->inspect(0, 150);
    const std::optional<GreyBitmap> without = doc->renderGrey(0, 150, Glyphs::kWithoutUndeclared);
    ASSERT_TRUE(page && without);
    ASSERT_TRUE(std::any_of(page->glyphs.begin(), page->glyphs.end(),
                            [](const GlyphDrawing& g) { return !g.declares && g.text == " "; }));
    EXPECT_EQ(!page->withoutUndeclared.pixels.empty(), drawn);
    const GreyBitmap& left = drawn ? page->withoutUndeclared : page->asIs;
    EXPECT_EQ(left.width, without->width);
    EXPECT_EQ(left.height, without->height);
    EXPECT_TRUE(left.pixels == without->pixels);
    EXPECT_EQ(page->asIs.pixels == without->pixels, !drawn);
  }
}

// Drawn on three threads, each with a copy of the document (asked to use
// them from the first page on), every page is inspected exactly as on one.
TEST(RenderSplash, InspectsAPageAlikeOnAnyNumberOfThreads) {
  const std::string dir = makeTempDir();
  SealedCertificate forged = CertificateBuilder{}.seal();
  forge(forged, Forgery::kSpacesDrawInk);
  const std::string path = dir + "/spaces.pdf";
  writeFile(path, writePdf(forged.pdf));
  std::unique_ptr<RenderDocument> one = openForRendering(path);
  std::unique_ptr<RenderDocument> three = openForRendering(path);
  ASSERT_TRUE(one && three);
  three->useThreads(3, std::chrono::milliseconds(0));
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    const std::optional<InkPage> a = one->inspect(index, 150);
    const std::optional<InkPage> b = three->inspect(index, 150);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->asIs.pixels == b->asIs.pixels);
    EXPECT_TRUE(a->withoutDeclared.pixels == b->withoutDeclared.pixels);
    EXPECT_TRUE(a->withoutUndeclared.pixels == b->withoutUndeclared.pixels);
    EXPECT_FALSE(b->withoutDeclared.pixels.empty());
    ASSERT_EQ(a->words.size(), b->words.size());
    for (std::size_t i = 0; i < a->words.size(); ++i) {
      EXPECT_EQ(a->words[i].text, b->words[i].text);
      EXPECT_EQ(a->words[i].box.xMin, b->words[i].box.xMin);
      EXPECT_EQ(a->words[i].box.yMax, b->words[i].box.yMax);
    }
    ASSERT_EQ(a->glyphs.size(), b->glyphs.size());
    for (std::size_t i = 0; i < a->glyphs.size(); ++i) {
      EXPECT_EQ(a->glyphs[i].text, b->glyphs[i].text);
      EXPECT_EQ(a->glyphs[i].glyphId, b->glyphs[i].glyphId);
    }
  }
}

// The 7 whose code an embedded font's CID-to-GID map sends to glyph 0 is
// drawn as the missing-glyph box, and named as that glyph; the glyphs
// around it, from a substitute font, are not.
TEST(RenderSplash, FlagsTheGlyphDrawnAsTheMissingGlyph) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, Forgery::kMissingGlyph);
  const std::vector<GlyphDrawing> glyphs = glyphsOfPage(sealed.pdf, 0);
  ASSERT_GT(glyphs.size(), 100u);
  std::vector<const GlyphDrawing*> flagged;
  for (const GlyphDrawing& g : glyphs) {
    if (g.missingGlyph) flagged.push_back(&g);
  }
  ASSERT_EQ(flagged.size(), 1u);
  EXPECT_EQ(flagged[0]->text, "7");
  // Named by the glyph the CID reaches, not by the CID: the outline drawn.
  const std::string& id = flagged[0]->glyphId;
  EXPECT_EQ(id.substr(id.rfind('/')), "/gid:0") << id;
  const ValueBox value = forgedValueBox();
  EXPECT_GT(flagged[0]->box.xMin, value.xMin);
  EXPECT_NEAR(flagged[0]->box.xMax, value.xMax, 0.5);
}

// The writer's composite font is not embedded: a CJK character, which the
// monospaced substitute has no glyph for, is drawn as its missing glyph.
TEST(RenderSplash, FlagsTheSubstitutesMissingGlyph) {
  PdfDescription pdf;
  PageDescription page;
  page.lines = {"Operator: J. Okafor \u4E00"};
  pdf.pages = {page};
  std::vector<std::string> flagged;
  for (const GlyphDrawing& g : glyphsOfPage(pdf, 0)) {
    if (g.missingGlyph) flagged.push_back(g.text);
  }
  EXPECT_EQ(flagged, std::vector<std::string>{"\u4E00"});
}

// Every font kind the fixture writer draws in, embedded or substituted,
// simple or composite: no glyph of a genuine certificate is flagged.
TEST(RenderSplash, FlagsNoGlyphOfAGenuineCertificate) {
  for (const FontKind font :
       {FontKind::kType0, FontKind::kHelvetica, FontKind::kCourier, FontKind::kEmbeddedTrueType}) {
    SealedCertificate sealed = CertificateBuilder{}.seal();
    sealed.pdf.font = font;
    for (int page = 0; page < 3; ++page) {
      const std::vector<GlyphDrawing> glyphs = glyphsOfPage(sealed.pdf, page);
      EXPECT_FALSE(glyphs.empty()) << static_cast<int>(font) << " page " << page;
      for (const GlyphDrawing& g : glyphs) {
        EXPECT_FALSE(g.missingGlyph)
            << static_cast<int>(font) << " page " << page << ": " << g.text;
      }
    }
  }
}

// What each glyph declares, by its characters: a decomposed accent declares
// marks only, a zero-width space, a soft hyphen and a variation selector
// declare nothing that draws. The page without marks is drawn only where
// there are marks, and differs from the page as it is only in their ink.
TEST(RenderSplash, SaysWhatEachGlyphDeclares) {
  PdfDescription pdf;
  PageDescription page;
  page.lines = {"Rene\u0301 a\u200Bb\u00ADc d\uFE0F"};
  PageDescription plainPage;
  plainPage.lines = {"plain"};
  pdf.pages = {page, plainPage};
  pdf.font = FontKind::kEmbeddedType0;
  pdf.zeroAdvance = {0x0301};
  static const std::string dir = makeTempDir();
  const std::string path = dir + "/declares.pdf";
  writeFile(path, writePdf(pdf));
  std::unique_ptr<RenderDocument> doc = openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<InkPage> marked = doc->inspect(0, 150);
  ASSERT_TRUE(marked);
  std::string declaring, marksOnly;
  for (const GlyphDrawing& g : marked->glyphs) {
    if (g.declares) declaring += g.text;
    if (g.marksOnly) marksOnly += g.text;
    EXPECT_TRUE(g.declares || !g.marksOnly);
  }
  EXPECT_EQ(declaring, "Rene\u0301abcd");
  EXPECT_EQ(marksOnly, "\u0301");
  ASSERT_EQ(marked->withoutMarks.pixels.size(), marked->asIs.pixels.size());
  EXPECT_NE(marked->withoutMarks.pixels, marked->asIs.pixels);
  const std::optional<InkPage> plain = doc->inspect(1, 150);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->withoutMarks.pixels.empty());
}

// A page of `line` in a composite font that is not embedded, whose
// substitute has no zero-width joiner, written as `name`; its path.
std::string joinerPage(const std::string& line, const std::string& name) {
  PdfDescription pdf;
  PageDescription page;
  page.lines = {line};
  pdf.pages = {page};
  pdf.font = FontKind::kType0;
  static const std::string dir = makeTempDir();
  const std::string path = dir + "/" + name;
  writeFile(path, writePdf(pdf));
  return path;
}

// The page at `path` drawn as it is, its joiner flagged as drawn by the
// missing glyph; empty when it cannot be drawn.
std::vector<std::uint8_t> drawnWithMissingJoiner(const std::string& path) {
  std::unique_ptr<RenderDocument> doc = openForRendering(path);
  if (!doc) return {};
  const std::optional<InkPage> p = doc->inspect(0, 150);
  if (!p) return {};
  const bool flagged = std::any_of(p->glyphs.begin(), p->glyphs.end(), [](const GlyphDrawing& g) {
    return g.text == "\u200D" && g.missingGlyph;
  });
  EXPECT_TRUE(flagged);
  return p->asIs.pixels;
}

// A character the substitute of a composite font that is not embedded has
// no glyph for is drawn as the font's missing glyph, in every document of
// the process alike, whatever the memory given back before held: here
// large blocks filled with the code of a letter, which the library took
// for the character to draw while the allocator served its table from
// such memory.
TEST(RenderSplash, DrawsAMissingGlyphAlikeWhateverMemoryHeldBefore) {
  const std::string path = joinerPage("a\u200Db", "missing.pdf");
  const auto drawn = [&] { return drawnWithMissingJoiner(path); };
  const std::vector<std::uint8_t> first = drawn();
  ASSERT_FALSE(first.empty());
  // A large block given back, then a smaller one that the allocator may
  // then serve from memory it keeps, filled and given back too.
  volatile std::uint32_t sink = 0;
  for (const std::size_t size : {std::size_t{4} << 20, std::size_t{3} << 20}) {
    std::vector<std::uint32_t> letters(size, U'A');
    sink = sink + letters[size / 2];
  }
  EXPECT_EQ(drawn(), first);
}

// Each glyph names the innermost /ActualText span it is drawn in. The text
// pass keeps only the innermost span's text, and none of a span that holds
// another: such a span is not taken. A span never closed is none.
TEST(RenderSplash, RecordsTheSpanOfEachGlyph) {
  PdfDescription pdf;
  PageDescription page;
  page.lines = {"Z"};
  pdf.pages = {page};
  pdf.font = FontKind::kHelvetica;
  pdf.rawPages[0].contentPrefix =
      "BT /F1 20 Tf 72 600 Td (A) Tj /Span << /ActualText (OUTER) >> BDC (B) Tj "
      "/Span << /ActualText (INNER) >> BDC (C) Tj EMC (D) Tj EMC "
      "/Span << /ActualText (LAST) >> BDC (E) Tj EMC (F) Tj "
      "/Span << /ActualText (OPEN) >> BDC (G) Tj ET\n";
  static const std::string dir = makeTempDir();
  const std::string path = dir + "/spans.pdf";
  writeFile(path, writePdf(pdf));
  std::unique_ptr<RenderDocument> doc = openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<InkPage> inspected = doc->inspect(0, 72);
  ASSERT_TRUE(inspected);
  ASSERT_EQ(inspected->actualText.size(), 3u);
  const std::vector<std::string> texts = {"OUTER", "INNER", "LAST"};
  const std::vector<std::string> glyphTexts = {"BD", "C", "E"};
  const std::vector<bool> taken = {false, true, true};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(inspected->actualText[i].actualText, texts[i]);
    EXPECT_EQ(inspected->actualText[i].glyphText, glyphTexts[i]);
    EXPECT_EQ(inspected->actualText[i].taken, taken[i]) << texts[i];
  }
  std::string spans;
  for (const GlyphDrawing& g : inspected->glyphs) {
    if (g.text != "Z") spans += g.text + std::to_string(g.actualTextSpan) + " ";
  }
  EXPECT_EQ(spans, "A-1 B0 C1 D0 E2 F-1 G-1 ");
}

// A missing glyph is drawn alike too after the process gave back many
// blocks, each too small to be mapped on its own, lying side by side: the
// allocator joins them into one free block larger than the library's
// uncleared table and serves the table from it, whatever threshold it keeps
// for mapping.
TEST(RenderSplash, DrawsAMissingGlyphAlikeAfterSmallBlocksGivenBack) {
  // The joiner past the first codes, whose slots in a free block the
  // allocator writes its own links into.
  const std::string path = joinerPage("abcdefghij\u200Dk", "missing-small.pdf");
  const auto drawn = [&] { return drawnWithMissingJoiner(path); };
  const std::vector<std::uint8_t> first = drawn();
  ASSERT_FALSE(first.empty());
  // Blocks of a letter's code, kept apart from the heap's end by one still
  // held, then given back together.
  std::vector<std::unique_ptr<std::vector<std::uint32_t>>> blocks;
  for (int i = 0; i < 64; ++i) {
    blocks.push_back(std::make_unique<std::vector<std::uint32_t>>(16 * 1024, U'A'));
  }
  const auto held = std::make_unique<std::vector<std::uint32_t>>(16 * 1024, U'A');
  blocks.clear();
  EXPECT_EQ(drawn(), first);
}

// How much of each glyph's body the clip lets through, for clips of every
// shape Splash takes: rectangles, polygons, curves, even-odd holes. The
// first two lines of the page are looked at: line 1 is cut through the
// middle of its body, or sits in a hole, as each row says.
TEST(RenderSplash, MeasuresTheShareOfEachGlyphsBodyTheClipLetsThrough) {
  const TextLayout t = layoutOf(CertificateBuilder::defaultHumanPages()[0]);
  const double first = t.firstBaseline;
  const double second = t.firstBaseline - t.leading;
  const auto n = [](double v) { return std::to_string(v); };
  struct Case {
    const char* name;
    std::string clip;
    double firstLine, secondLine;
  };
  const Case cases[] = {
      {"no clip", "", 1, 1},
      {"the page", "0 0 612 792 re W n", 1, 1},
      {"a triangle around the page", "-2000 -2000 m 4000 -2000 l 1000 4000 l h W n", 1, 1},
      {"a circle around the page",
       "306 -3000 m 4000 -3000 4000 4600 306 4600 c -3400 4600 -3400 -3000 306 -3000 c W n", 1, 1},
      // Cut at three eighths of an em above the first baseline: the lower
      // half of the body's rows.
      {"cut through the first line", "0 0 612 " + n(first + 0.375 * t.fontSize) + " re W n", 0.5,
       1},
      {"the second line in an even-odd hole",
       "0 0 612 792 re 0 " + n(second - 0.3 * t.fontSize) + " 612 " + n(1.2 * t.fontSize) +
           " re W* n",
       1, 0},
  };
  for (const Case& c : cases) {
    SealedCertificate sealed = CertificateBuilder{}.seal();
    sealed.pdf.rawPages[0].contentPrefix = c.clip;
    int seen = 0;
    for (const GlyphDrawing& g : glyphsOfPage(sealed.pdf, 0)) {
      if (!g.declares) continue;
      const double baseline = t.pageHeight - (g.box.yMax + g.box.yMin) / 2;  // about: y up
      const bool onFirst = std::abs(baseline - first - 0.25 * t.fontSize) < t.leading / 2;
      const bool onSecond = std::abs(baseline - second - 0.25 * t.fontSize) < t.leading / 2;
      if (!onFirst && !onSecond) continue;
      ++seen;
      EXPECT_DOUBLE_EQ(g.bodyShown, onFirst ? c.firstLine : c.secondLine)
          << c.name << ": " << g.text;
      // Upright, unscaled type: an em as wide as it is tall.
      EXPECT_NEAR(g.narrowPoints, t.fontSize, 1e-6) << c.name;
      EXPECT_NEAR(g.widePoints, t.fontSize, 1e-6) << c.name;
    }
    EXPECT_GT(seen, 20) << c.name;
  }
}

}  // namespace
}  // namespace kv::render
