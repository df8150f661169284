// Pages as they are displayed, whichever way their text runs: a page turned
// by its own rotation, and lines drawn sideways or upside down on an upright
// page. Both checks judge a word along the way its text runs, OCR reads it
// turned upright, and every box is in the coordinates of the page as shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ink/checks.h"
#include "ink/ink_check.h"
#include "ink/ocr_upright.h"
#include "platform/json_value.h"
#include "platform/render.h"
#include "support/sanitized.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::ink {
namespace {

using namespace kv::testing;

// The engine reads a page some ten times slower under the sanitizers: there
// the OCR rows of the tables below run for one rotation only.
using kv::testing::kSanitized;

bool ocrRow(int degrees) { return !kSanitized || degrees == 90; }

std::string describe(const InkResult& result) { return json::write(toJson(result)); }

// `box` on an upright page `width` x `height` where it lies once the page is
// turned clockwise by `degrees`, as a viewer shows a page with that /Rotate.
render::Box turnedClockwise(const render::Box& b, int degrees, double width, double height) {
  switch (degrees) {
    case 90:
      return {height - b.yMax, b.xMin, height - b.yMin, b.xMax};
    case 180:
      return {width - b.xMax, height - b.yMax, width - b.xMin, height - b.yMin};
    case 270:
      return {b.yMin, width - b.xMax, b.yMax, width - b.xMin};
    default:
      return b;
  }
}

bool overlaps(const render::Box& a, const render::Box& b) {
  return a.xMin < b.xMax && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;
}

TEST(TurnedUpright, PixelsAndBoxesTurnAlike) {
  // Pages at 72 dpi, a pixel to the point, each pixel holding a value of its
  // own place: a tiny one, and one larger than the tiles a turn is made in.
  for (const auto& [width, height] : {std::pair{5, 3}, std::pair{150, 70}}) {
    render::GreyBitmap page;
    page.width = width;
    page.height = height;
    for (int i = 0; i < width * height; ++i) {
      page.pixels.push_back(static_cast<std::uint8_t>(i * 7 % 251));
    }
    for (const int rotation : {0, 1, 2, 3, 5, -1}) {
      const int turns = ((rotation % 4) + 4) % 4;
      const render::GreyBitmap turned = turnedUpright(page, rotation);
      ASSERT_EQ(turned.width, turns % 2 ? height : width) << rotation;
      ASSERT_EQ(turned.height, turns % 2 ? width : height) << rotation;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // The pixel's box goes where the pixel goes.
          const render::Box b =
              boxTurnedUpright({double(x), double(y), x + 1.0, y + 1.0}, rotation, width, height);
          ASSERT_EQ(b.xMax - b.xMin, 1) << rotation;
          ASSERT_EQ(b.yMax - b.yMin, 1) << rotation;
          ASSERT_EQ(turned.at(static_cast<int>(b.xMin), static_cast<int>(b.yMin)), page.at(x, y))
              << width << "x" << height << " turned " << rotation << ", at " << x << "," << y;
        }
      }
      // The rest of a whole turn brings it back.
      const render::GreyBitmap back = turnedUpright(turned, 4 - turns);
      EXPECT_EQ(back.pixels, page.pixels) << rotation;
    }
  }
  // Text running top to bottom near the right edge reads left to right near
  // the top once turned a quarter anticlockwise.
  const render::Box b = boxTurnedUpright({90, 10, 100, 60}, 1, 100, 200);
  EXPECT_EQ(b.xMin, 10);
  EXPECT_EQ(b.yMin, 0);
  EXPECT_EQ(b.xMax, 60);
  EXPECT_EQ(b.yMax, 10);
}

// A hand-made page 200 points square at 144 dpi (two pixels to the point)
// with one line of narrow glyphs, 3 points along the way the text runs and
// 10 across, each inked with a small mark near where it begins, as a full
// stop or a colon is. Built upright and turned clockwise by `degrees`.
struct SidewaysLine {
  std::vector<std::string> words;  // one character per glyph
  std::vector<std::size_t> blank;  // glyphs (over the line) drawn with no ink
};

render::InkPage sidewaysPage(const SidewaysLine& line, int degrees) {
  constexpr double kSide = 200;
  constexpr double kScale = 2;
  render::InkPage page;
  page.widthPoints = kSide;
  page.heightPoints = kSide;
  page.dpi = 72 * kScale;
  const int pixels = static_cast<int>(kSide * kScale);
  render::GreyBitmap paper;
  paper.width = pixels;
  paper.height = pixels;
  paper.pixels.assign(static_cast<std::size_t>(pixels) * pixels, 255);
  page.asIs = paper;
  page.withoutDeclared = paper;
  const auto fill = [&](const render::Box& b) {
    for (int y = static_cast<int>(b.yMin * kScale); y < static_cast<int>(b.yMax * kScale); ++y) {
      for (int x = static_cast<int>(b.xMin * kScale); x < static_cast<int>(b.xMax * kScale); ++x) {
        page.asIs.pixels[static_cast<std::size_t>(y) * pixels + x] = 0;
      }
    }
  };
  std::size_t glyph = 0;
  double x = 50;
  for (const std::string& text : line.words) {
    render::Word word;
    word.text = text;
    word.fontSize = 10;
    word.rotation = degrees / 90;
    for (std::size_t i = 0; i < text.size(); ++i, ++glyph, x += 3) {
      const render::Box box = turnedClockwise({x, 100, x + 3, 110}, degrees, kSide, kSide);
      word.glyphs.push_back(box);
      if (std::find(line.blank.begin(), line.blank.end(), glyph) == line.blank.end()) {
        fill(turnedClockwise({x + 0.5, 103, x + 1, 107}, degrees, kSide, kSide));
      }
    }
    word.box = word.glyphs.front();
    for (const render::Box& b : word.glyphs) {
      word.box = {std::min(word.box.xMin, b.xMin), std::min(word.box.yMin, b.yMin),
                  std::max(word.box.xMax, b.xMax), std::max(word.box.yMax, b.yMax)};
    }
    page.words.push_back(word);
    x += 3;  // a space
  }
  page.withoutUndeclared = page.asIs;
  return page;
}

// Every way a line can run: the glyphs' ink is theirs, a glyph with none is
// hidden in its own box, and neighbouring hidden words along the line are
// one finding.
TEST(SidewaysWords, JudgedAlongTheWayTheirTextRuns) {
  const Thresholds t = defaultThresholds();
  for (const int degrees : {0, 90, 180, 270}) {
    const render::InkPage genuine = sidewaysPage({{"ABCDEF", "GHI"}, {}}, degrees);
    const PageCheck clean = checkPage(genuine, 1, t);
    EXPECT_TRUE(clean.findings.empty()) << degrees << ": " << codeName(clean.findings.front().code);
    EXPECT_EQ(clean.wordsCompared, 2) << degrees;

    const render::InkPage oneBlank = sidewaysPage({{"ABCDEF", "GHI"}, {3}}, degrees);
    const PageCheck one = checkPage(oneBlank, 1, t);
    ASSERT_EQ(one.findings.size(), 1u) << degrees;
    EXPECT_EQ(codeName(one.findings[0].code), "inkHiddenText");
    EXPECT_EQ(one.findings[0].declaredWords, std::vector<std::string>{"ABCDEF"});
    const render::Box& expected = oneBlank.words[0].glyphs[3];
    EXPECT_EQ(one.findings[0].box.xMin, expected.xMin) << degrees;
    EXPECT_EQ(one.findings[0].box.yMin, expected.yMin) << degrees;
    EXPECT_EQ(one.findings[0].box.xMax, expected.xMax) << degrees;
    EXPECT_EQ(one.findings[0].box.yMax, expected.yMax) << degrees;

    const render::InkPage twoBlank = sidewaysPage({{"ABC", "DEF"}, {0, 1, 2, 3, 4, 5}}, degrees);
    const PageCheck two = checkPage(twoBlank, 1, t);
    ASSERT_EQ(two.findings.size(), 1u) << degrees;
    EXPECT_EQ(two.findings[0].declaredWords, (std::vector<std::string>{"ABC", "DEF"}));
  }
}

constexpr std::int64_t kHumanPages = 2;

std::string writeCertificate(const std::string& dir, const std::string& name,
                             const PdfDescription& pdf) {
  const std::string path = dir + "/" + name + ".pdf";
  writeFile(path, writePdf(pdf));
  return path;
}

// The certificate turned clockwise by `degrees` on every page, as a viewer
// or a scanner's software saves it: the text layer is not touched.
std::string rotated(const std::string& path, int degrees) {
  const std::string out =
      path.substr(0, path.size() - 4) + "-rotate" + std::to_string(degrees) + ".pdf";
  const std::string command =
      "qpdf --rotate=+" + std::to_string(degrees) + " '" + path + "' '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

TEST(RotatedPages, GenuineCertificateGivesNoFinding) {
  const std::string dir = makeTempDir();
  for (const FontKind font : {FontKind::kType0, FontKind::kEmbeddedTrueType}) {
    SealedCertificate sealed = CertificateBuilder{}.seal();
    sealed.pdf.font = font;
    const std::string upright = writeCertificate(dir, "genuine", sealed.pdf);
    const InkResult reference = checkInk(upright, kHumanPages, {true, std::nullopt, ""});
    ASSERT_TRUE(reference.findings.empty()) << describe(reference);
    for (const int degrees : {90, 180, 270}) {
      const std::string path = rotated(upright, degrees);
      // The text layer is the signed one still.
      const RunResult run = runVerifier({path});
      EXPECT_EQ(run.exitCode, 0) << run.out;
      const InkResult result = checkInk(path, kHumanPages, {ocrRow(degrees), std::nullopt, ""});
      EXPECT_FALSE(result.error) << degrees << ": " << *result.error;
      EXPECT_TRUE(result.findings.empty()) << degrees << "\n" << describe(result);
      EXPECT_EQ(result.coverage.wordsCompared, reference.coverage.wordsCompared) << degrees;
      EXPECT_EQ(result.coverage.wordsNotCheckable, 0) << degrees;
      if (!ocrRow(degrees)) continue;
      EXPECT_EQ(result.coverage.ocrWordsCompared, reference.coverage.ocrWordsCompared) << degrees;
      EXPECT_EQ(result.coverage.ocrWordsNotCheckable, 0) << degrees;
    }
  }
}

// Lines drawn by their own text matrices on an upright page: one running up
// the left margin, one down the right margin (drawn in `serialRenderMode`),
// one upside down at the foot; and a light stamp across the page at 30
// degrees, which no quarter turn makes upright.
std::string labelledCertificate(const std::string& name, int serialRenderMode) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  sealed.pdf.font = FontKind::kHelvetica;
  const std::string mode = std::to_string(serialRenderMode);
  sealed.pdf.rawPages[0].editContent = [mode](const std::string& content) {
    return content +
           "\nBT /F1 9 Tf 0 1 -1 0 40 300 Tm (Issued by Kavelorne Labs) Tj ET"
           "\nBT /F1 9 Tf " +
           mode +
           " Tr 0 -1 1 0 580 600 Tm (Serial S6PUNX0T123456A) Tj 0 Tr ET"
           "\nBT /F1 9 Tf -1 0 0 -1 400 60 Tm (Page 1 of 2) Tj ET"
           "\nBT /F1 40 Tf 0.866 0.5 -0.5 0.866 150 200 Tm 0.8 g (SPECIMEN COPY) Tj 0 g ET";
  };
  return writeCertificate(makeTempDir(), name, sealed.pdf);
}

// Each label is read in its own direction and agrees; the stamp is not
// checkable by OCR, never a disagreement, and is judged by the drawing
// checks like any other word.
TEST(SidewaysText, GenuineLabelsGiveNoFinding) {
  const std::string path = labelledCertificate("labels", 0);
  const InkResult result = checkInk(path, 1, {true, std::nullopt, ""});
  EXPECT_FALSE(result.error) << *result.error;
  EXPECT_TRUE(result.findings.empty()) << describe(result);
  // The page's 35 words, the labels' 10, and the stamp's letters, each a
  // word of its own in the text pass's list.
  EXPECT_EQ(result.coverage.wordsCompared, 57);
  EXPECT_EQ(result.coverage.wordsNotCheckable, 0);
  EXPECT_EQ(result.coverage.ocrWordsCompared, 45);
  EXPECT_EQ(result.coverage.ocrWordsNotCheckable, 12);
}

// The label down the right margin drawn invisibly: one hidden finding over
// both its words, merged down the line it runs along; and OCR, reading that
// line turned upright, does not read either word, each disagreement in the
// box where the page shows its word. (What the engine makes of the blank
// paper there is its own.)
TEST(SidewaysText, HiddenLabelIsCaughtInItsOwnBoxes) {
  const std::string path = labelledCertificate("hidden-label", 3);
  const std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<std::vector<render::Word>> words = doc->words(0);
  ASSERT_TRUE(words);
  std::vector<render::Box> boxes;
  for (const char* text : {"Serial", "S6PUNX0T123456A"}) {
    // The page's own serial line runs left to right.
    const auto found = std::find_if(words->begin(), words->end(), [&](const render::Word& w) {
      return w.text == text && w.rotation == 1;
    });
    ASSERT_NE(found, words->end()) << text;
    boxes.push_back(found->box);
  }
  const InkResult result = checkInk(path, 1, {true, std::nullopt, ""});
  EXPECT_FALSE(result.error) << *result.error;
  std::vector<const Finding*> drawn, read;
  for (const Finding& f : result.findings) (f.severity == Severity::kFailure ? drawn : read).push_back(&f);

  ASSERT_EQ(drawn.size(), 1u) << describe(result);
  EXPECT_EQ(drawn[0]->code, FindingCode::kHiddenText);
  EXPECT_EQ(drawn[0]->declaredWords, (std::vector<std::string>{"Serial", "S6PUNX0T123456A"}));
  EXPECT_NEAR(drawn[0]->box.xMin, std::min(boxes[0].xMin, boxes[1].xMin), 0.01);
  EXPECT_NEAR(drawn[0]->box.yMin, boxes[0].yMin, 0.01);
  EXPECT_NEAR(drawn[0]->box.xMax, std::max(boxes[0].xMax, boxes[1].xMax), 0.01);
  EXPECT_NEAR(drawn[0]->box.yMax, boxes[1].yMax, 0.01);

  ASSERT_EQ(read.size(), 2u) << describe(result);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i]->code, FindingCode::kOcrDisagrees);
    EXPECT_EQ(read[i]->declaredWords,
              std::vector<std::string>{i == 0 ? "Serial" : "S6PUNX0T123456A"});
    EXPECT_NEAR(read[i]->box.xMin, boxes[i].xMin, 1e-6) << i;
    EXPECT_NEAR(read[i]->box.yMin, boxes[i].yMin, 1e-6) << i;
    EXPECT_NEAR(read[i]->box.xMax, boxes[i].xMax, 1e-6) << i;
    EXPECT_NEAR(read[i]->box.yMax, boxes[i].yMax, 1e-6) << i;
  }
  EXPECT_EQ(result.coverage.ocrWordsCompared, 45);
}

// The forger's invisible value on a turned page: caught by the drawing
// check exactly where the upright page has it, turned as the page is; and
// OCR, reading the page upright, finds the forged value there for review.
TEST(RotatedPages, HiddenValueIsCaughtWhereItShows) {
  const std::string dir = makeTempDir();
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, Forgery::kRenderModeInvisible);
  const std::string upright = writeCertificate(dir, "forged", sealed.pdf);
  const InkResult reference = checkInk(upright, 1, {});
  ASSERT_EQ(reference.findings.size(), 1u) << describe(reference);
  const render::Box value = reference.findings[0].box;
  const double width = 612, height = 792;  // letter, as the writer makes it
  for (const int degrees : {90, 180, 270}) {
    const std::string path = rotated(upright, degrees);
    const InkResult result = checkInk(path, 1, {ocrRow(degrees), std::nullopt, ""});
    EXPECT_FALSE(result.error) << *result.error;
    const render::Box expected = turnedClockwise(value, degrees, width, height);
    std::vector<const Finding*> drawn, read;
    for (const Finding& f : result.findings) {
      (f.severity == Severity::kFailure ? drawn : read).push_back(&f);
    }
    ASSERT_EQ(drawn.size(), 1u) << degrees << "\n" << describe(result);
    EXPECT_EQ(drawn[0]->code, FindingCode::kHiddenText);
    EXPECT_EQ(drawn[0]->declaredWords, std::vector<std::string>{"KVL-2026-000417"});
    EXPECT_EQ(drawn[0]->mechanism, reference.findings[0].mechanism);
    EXPECT_NEAR(drawn[0]->box.xMin, expected.xMin, 0.01) << degrees;
    EXPECT_NEAR(drawn[0]->box.yMin, expected.yMin, 0.01) << degrees;
    EXPECT_NEAR(drawn[0]->box.xMax, expected.xMax, 0.01) << degrees;
    EXPECT_NEAR(drawn[0]->box.yMax, expected.yMax, 0.01) << degrees;
    if (!ocrRow(degrees)) continue;
    // The forged value's word, and nothing else on the page, is for review.
    ASSERT_EQ(read.size(), 1u) << degrees << "\n" << describe(result);
    EXPECT_EQ(read[0]->code, FindingCode::kOcrDisagrees);
    EXPECT_EQ(read[0]->declaredWords, std::vector<std::string>{"KVL-2026-000417"});
    EXPECT_TRUE(overlaps(read[0]->box, expected)) << degrees << "\n" << describe(result);
  }
}

}  // namespace
}  // namespace kv::ink
