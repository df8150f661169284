// The Splash binding's record of how glyphs are drawn, on files written at
// test time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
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

// The 7 whose code an embedded font's CID-to-GID map sends to glyph 0 is
// drawn as the missing-glyph box; the glyphs around it, from a substitute
// font, are not.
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

}  // namespace
}  // namespace kv::render
