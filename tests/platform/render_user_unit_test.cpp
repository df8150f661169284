// Pages whose units are larger than a point (/UserUnit) are measured, drawn
// and read at the size a person sees them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/render.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::render {
namespace {

using namespace kv::testing;

TEST(RenderSplash, MeasuresAPageInItsOwnUnit) {
  struct Case {
    double unit;      // as the writer sets it, scaling the page down by it
    double width;     // points, as measured
    double fontSize;  // points, as measured
  };
  const Case cases[] = {
      {1, 612, 10},
      {6, 612, 10},
      {2.5, 612, 10},
      // Below 1, as viewers do, the unit is not honoured: the page is
      // measured in points of its own space, twice as large.
      {0.5, 1224, 20},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    PdfDescription pdf;
    PageDescription page;
    page.lines = {"Drive serial: S6PUNX0T123456A"};
    page.userUnit = c.unit;
    pdf.pages = {page};
    const std::string path = dir + "/unit.pdf";
    writeFile(path, writePdf(pdf));
    std::unique_ptr<RenderDocument> doc = openForRendering(path);
    ASSERT_NE(doc, nullptr);

    const std::optional<InkPage> drawn = doc->inspect(0, 72);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->widthPoints, c.width, 0.5);
    EXPECT_EQ(drawn->dpi, 72);
    EXPECT_NEAR(drawn->asIs.width, c.width, 1);
    ASSERT_EQ(drawn->words.size(), 3u);
    EXPECT_NEAR(drawn->words[2].fontSize, c.fontSize, 0.05);
    EXPECT_NEAR(drawn->words[2].box.xMin, 72 * c.width / 612 + 14 * 0.6 * c.fontSize, 0.2);
    ASSERT_FALSE(drawn->glyphs.empty());
    EXPECT_NEAR(drawn->glyphs.front().fontSize, c.fontSize, 0.05);
    EXPECT_NEAR(drawn->glyphs.front().box.xMin, 72 * c.width / 612, 0.2);

    const std::optional<GreyBitmap> grey = doc->renderGrey(0, 144, Glyphs::kAll);
    ASSERT_TRUE(grey);
    EXPECT_NEAR(grey->width, 2 * c.width, 1);
    const std::optional<RgbBitmap> colour = doc->renderColour(0, 36);
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->width, c.width / 2, 1);
    const std::optional<std::vector<Word>> words = doc->words(0);
    ASSERT_TRUE(words && words->size() == 3u);
    EXPECT_NEAR((*words)[2].fontSize, c.fontSize, 0.05);
  }
}

// The page without its marks, drawn where a letter carries a combining
// mark, is drawn at the page's own scale as the others are, so that the
// checks can hold it against them.
TEST(RenderSplash, DrawsThePageWithoutMarksAtThePagesOwnScale) {
  PdfDescription pdf;
  PageDescription page;
  page.lines = {"Operator: Rene\u0301 Lefe\u0300vre"};
  page.userUnit = 6;
  pdf.pages = {page};
  pdf.font = FontKind::kEmbeddedType0;
  pdf.overPrevious = {0x0300, 0x0301};
  const std::string path = makeTempDir() + "/marks.pdf";
  writeFile(path, writePdf(pdf));
  std::unique_ptr<RenderDocument> doc = openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<InkPage> drawn = doc->inspect(0, 72);
  ASSERT_TRUE(drawn);
  ASSERT_FALSE(drawn->withoutMarks.pixels.empty());
  EXPECT_EQ(drawn->withoutMarks.width, drawn->asIs.width);
  EXPECT_EQ(drawn->withoutMarks.height, drawn->asIs.height);
  EXPECT_NEAR(drawn->asIs.width, 612, 1);
}

}  // namespace
}  // namespace kv::render
