// The OCR pass end to end: real certificates from the fixture builder, drawn
// by the real renderer and read by the real engine. Each reading costs
// about half a second, so there are few.
#include "ink/ocr_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ink/ink_check.h"
#include "ink/ocr_match.h"
#include "platform/ocr.h"
#include "platform/render.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/run_binary.h"

namespace kv::ink {
namespace {

using namespace kv::testing;

// The fixture writer puts every glyph on one fixed advance, on which the
// substituted font's m and w (and M and W) overlap their neighbours and do
// not read as themselves; these lines keep clear of them, as a real
// producer's metrics would.
std::vector<PageDescription> readablePages() {
  PageDescription page;
  page.lines = {
      "CERTIFICATE OF DATA ERASURE",   "Certificate ID: KVL-2026-000417",
      "Drive serial: S6PUNX0T123456A", "Capacity: 1000204886016 bytes",
      "Started: 2026-11-30T09:14:02Z", "Result: PASSED",
      "Operator: J. Okafor",
  };
  return {page};
}

const double kPageHeight = 792;  // letter, as the writer lays these lines out

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The drawing of `word` on the first page of `pdf`, at 300 dpi, as an inline
// image placed where that word is drawn: ink that declares nothing.
std::string wordAsImage(const PdfDescription& pdf, const std::string& word, const std::string& dir,
                        render::Box& at) {
  const std::string path = dir + "/source.pdf";
  writeFile(path, writePdf(pdf));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  EXPECT_NE(doc, nullptr);
  if (!doc) return {};
  const std::optional<render::GreyBitmap> page = doc->renderGrey(0, 300, render::Glyphs::kAll);
  const std::optional<std::vector<render::Word>> words = doc->words(0);
  EXPECT_TRUE(page && words);
  if (!page || !words) return {};
  for (const render::Word& w : *words) {
    if (w.text == word) at = w.box;
  }
  const int left = static_cast<int>(at.xMin * 300 / 72);
  const int top = static_cast<int>(at.yMin * 300 / 72);
  const int right = static_cast<int>(at.xMax * 300 / 72);
  const int bottom = static_cast<int>(at.yMax * 300 / 72);
  std::vector<std::uint8_t> pixels;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) pixels.push_back(page->at(x, y));
  }
  const double width = (right - left) * 72.0 / 300;
  const double height = (bottom - top) * 72.0 / 300;
  return "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " %X% %Y% cm BI /W " +
         std::to_string(right - left) + " /H " + std::to_string(bottom - top) +
         " /CS /G /BPC 8 /F /AHx ID " + hex(pixels) + "> EI Q\n";
}

std::string placed(std::string image, double x, double yFromTop, double height) {
  image.replace(image.find("%X%"), 3, std::to_string(x));
  image.replace(image.find("%Y%"), 3, std::to_string(kPageHeight - yFromTop - height));
  return image;
}

// A table drawn round the same lines: rules between the rows, a frame, and
// a rule between the labels and the values. Ruled lines must not read as
// text of their own, nor turn the letters beside them into other letters.
std::string tableRules() {
  std::string rules = "0.6 w\n";
  // Baselines of the writer's lines are 12 pt apart from 710 down; each rule
  // runs in the gap below a line's descenders.
  for (int row = -1; row < 7; ++row) {
    const std::string y = std::to_string(710 - 12 * row - 3.4);
    rules += "66 " + y + " m 420 " + y + " l S\n";
  }
  rules += "66 718.6 m 66 634.6 l S 420 718.6 m 420 634.6 l S 165 706.6 m 165 634.6 l S\n";
  return rules + "2 w 36 36 540 720 re S\n0.3 g 72 600 200 6 re f 0 g\n";
}

// The same lines with their values in a column of their own, for the table.
std::vector<PageDescription> tablePages() {
  PageDescription table;
  table.lines = {
      "CERTIFICATE OF DATA ERASURE",
      "Certificate ID:  KVL-2026-000417",
      "Drive serial:    S6PUNX0T123456A",
      "Capacity:        1000204886016 bytes",
      "Started:         2026-11-30T09:14:02Z",
      "Result:          PASSED",
      "Operator:        J. Okafor",
  };
  return {table};
}

// The title line in white on a dark band across the page, as a title bar.
std::string darkBand(const PageDescription& page) {
  const TextLayout t = layoutOf(page);
  return "0.2 g 36 " + std::to_string(t.firstBaseline - 0.3 * t.fontSize) + " 540 " +
         std::to_string(1.4 * t.fontSize) + " re f 1 g\n";
}
std::string blackAfterTheTitle(std::string content) {
  const std::size_t title = content.find("> Tj\n");
  if (title != std::string::npos) content.insert(title + 5, "0 g\n");
  return content;
}

TEST(OcrCheck, GenuineCertificatesReadAsDeclared) {
  struct Case {
    const char* name;
    std::vector<PageDescription> pages;
    std::string contentPrefix;
    std::int64_t words;
    std::function<std::string(const std::string&)> edit;
  };
  const Case cases[] = {
      {"the builder's own pages", CertificateBuilder{}.humanPages, "", 35, {}},
      {"plain lines", readablePages(), "", 20, {}},
      {"ruled table", tablePages(), tableRules(), 20, {}},
      {"white title on a dark band", readablePages(), darkBand(readablePages()[0]), 20,
       blackAfterTheTitle},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    CertificateBuilder builder;
    builder.humanPages = c.pages;
    SealedCertificate sealed = builder.seal();
    sealed.pdf.rawPages[0].contentPrefix = c.contentPrefix;
    sealed.pdf.rawPages[0].editContent = c.edit;
    const std::string path = dir + "/genuine.pdf";
    writeFile(path, writePdf(sealed.pdf));

    ::testing::internal::CaptureStderr();
    const InkResult result = checkInk(path, 1, InkOptions{true, std::nullopt, ""});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;

    EXPECT_EQ(result.error, std::nullopt) << c.name;
    EXPECT_TRUE(result.findings.empty()) << c.name << ": " << json::write(toJson(result));
    EXPECT_EQ(result.coverage.ocrWordsCompared, c.words) << c.name;
    EXPECT_EQ(result.coverage.ocrWordsNotCheckable, 0) << c.name;
    EXPECT_EQ(result.coverage.ocrDpi, 300) << c.name;
    EXPECT_EQ(result.coverage.ocrEngine.rfind("tesseract 5.", 0), 0u) << result.coverage.ocrEngine;
    EXPECT_NE(result.coverage.ocrModel.find("eng"), std::string::npos);
  }
}

// The serial's declared text clipped away and a forged serial drawn in its
// place as an image; the same image again in the bottom margin, where no
// word is declared and only a reading of the page can find it. On plain
// lines and in a ruled table, whose rules must not hide the page's text
// from the reading that finds the margin's.
TEST(OcrCheck, ForgedValueDrawnAsImageIsForReview) {
  struct Case {
    const char* name;
    std::vector<PageDescription> pages;
    std::string serialLine;  // line 2 with the forged serial
    std::string contentPrefix;
  };
  const Case cases[] = {
      {"plain lines", readablePages(), "Drive serial: S6PUNX0T654321A", ""},
      {"ruled table", tablePages(), "Drive serial:    S6PUNX0T654321A", tableRules()},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateBuilder builder;
    builder.humanPages = c.pages;
    const SealedCertificate genuine = builder.seal();

    PdfDescription source = genuine.pdf;
    source.pages[0].lines[2] = c.serialLine;
    render::Box serial;
    const std::string forged = wordAsImage(source, "S6PUNX0T654321A", dir, serial);
    ASSERT_FALSE(forged.empty());
    const double height = serial.yMax - serial.yMin;
    const double bottom = kPageHeight - serial.yMax;

    PdfDescription forgery = genuine.pdf;
    forgery.rawPages[0].contentPrefix =
        c.contentPrefix + placed(forged, serial.xMin, serial.yMin, height) +
        placed(forged, 300, 700, height) +
        // Everything from here on is drawn outside the serial's box only.
        "0 0 612 792 re " + std::to_string(serial.xMin) + " " + std::to_string(bottom) + " " +
        std::to_string(serial.xMax - serial.xMin) + " " + std::to_string(height) + " re W* n";
    const std::string path = dir + "/forgery.pdf";
    writeFile(path, writePdf(forgery));

    const InkResult result = checkInk(path, 1, InkOptions{true, std::nullopt, ""});
    ASSERT_EQ(result.error, std::nullopt);
    std::vector<const Finding*> reviews;
    for (const Finding& f : result.findings) {
      if (f.severity == Severity::kReview) reviews.push_back(&f);
    }
    ASSERT_EQ(reviews.size(), 2u) << json::write(toJson(result));

    EXPECT_EQ(reviews[0]->code, FindingCode::kOcrDisagrees);
    EXPECT_EQ(reviews[0]->page, 1);
    EXPECT_EQ(reviews[0]->declaredWords, std::vector<std::string>{"S6PUNX0T123456A"});
    // What the engine spells there is its own; that it is not the declared
    // serial is the check's.
    ASSERT_TRUE(reviews[0]->seen);
    EXPECT_FALSE(ocrAgrees("S6PUNX0T123456A", *reviews[0]->seen)) << *reviews[0]->seen;
    EXPECT_NEAR(reviews[0]->box.xMin, serial.xMin, 0.5);
    EXPECT_NEAR(reviews[0]->box.yMin, serial.yMin, 0.5);

    EXPECT_EQ(reviews[1]->code, FindingCode::kOcrUndeclaredText);
    EXPECT_TRUE(reviews[1]->declaredWords.empty());
    ASSERT_TRUE(reviews[1]->seen);
    EXPECT_NE(*reviews[1]->seen, "nothing visible");
    EXPECT_NEAR(reviews[1]->box.xMin, 300, 3);
    EXPECT_NEAR(reviews[1]->box.yMin, 700, 3);

    // Read in bands of lines on several threads at once, the page gives the
    // same findings, boxes and readings, in the same order.
    InkOptions threads{true, std::nullopt, ""};
    threads.threads = 4;
    EXPECT_EQ(json::write(toJson(checkInk(path, 1, threads))), json::write(toJson(result)));
  }
}

// A glyph that draws an 8 while its map declares the signed 7: drawn in its
// own box with nothing hidden, so only a reading of the page can tell.
TEST(OcrCheck, GlyphDeclaringAnotherDigitIsForReview) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, Forgery::kLyingToUnicode);
  const std::string path = makeTempDir() + "/lying.pdf";
  writeFile(path, writePdf(sealed.pdf));

  const InkResult result = checkInk(path, 1, InkOptions{true, std::nullopt, ""});
  ASSERT_EQ(result.error, std::nullopt);
  const ValueBox value = forgedValueBox();
  const auto onValue =
      std::find_if(result.findings.begin(), result.findings.end(), [&](const Finding& f) {
        return f.box.xMin < value.xMax && value.xMin < f.box.xMax && f.box.yMin < value.yMax &&
               value.yMin < f.box.yMax;
      });
  ASSERT_NE(onValue, result.findings.end()) << json::write(toJson(result));
  EXPECT_EQ(onValue->code, FindingCode::kOcrDisagrees);
  EXPECT_EQ(onValue->severity, Severity::kReview);
  EXPECT_EQ(onValue->page, 1);
  for (const Finding& f : result.findings)
    EXPECT_EQ(f.severity, Severity::kReview) << codeName(f.code);
}

// The 7 drawn as its embedded font's missing-glyph box while its map still
// declares the signed 7: read without knowing, the box is another character;
// known, the word is not checkable and no finding is given for it.
TEST(OcrCheck, WordDrawnWithTheMissingGlyphIsNotCheckable) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, Forgery::kMissingGlyph);
  const std::string path = makeTempDir() + "/missing-glyph.pdf";
  writeFile(path, writePdf(sealed.pdf));

  const InkResult result = checkInk(path, 1, InkOptions{true, std::nullopt, ""});
  ASSERT_EQ(result.error, std::nullopt);
  EXPECT_TRUE(result.findings.empty()) << json::write(toJson(result));
  EXPECT_EQ(result.coverage.ocrWordsNotCheckable, 1);
  EXPECT_EQ(result.coverage.ocrWordsCompared, 35 - 1);

  const std::variant<ocr::Engine*, std::string> started = ocr::processEngine();
  ASSERT_TRUE(std::holds_alternative<ocr::Engine*>(started));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<render::GreyBitmap> page = doc->renderGrey(0, 300, render::Glyphs::kAll);
  const std::optional<std::vector<render::Word>> words = doc->words(0);
  ASSERT_TRUE(page && words);
  const std::optional<OcrPageResult> unaware =
      compareWithOcr(*std::get<ocr::Engine*>(started), *page, 300, *words);
  ASSERT_TRUE(unaware);
  ASSERT_EQ(unaware->disagreements.size(), 1u);
  const ValueBox value = forgedValueBox();
  EXPECT_LT(unaware->disagreements[0].box.xMin, value.xMin);
  EXPECT_NEAR(unaware->disagreements[0].box.yMin, value.yMin, 2);
}

// A word holds a missing glyph whose box has its centre inside the word's
// box; a glyph that declares nothing, or a genuine one, marks no word.
TEST(OcrCheck, WordsWithMissingGlyphsByWhereTheGlyphIs) {
  const auto word = [](double xMin, double xMax) {
    render::Word w;
    w.box = {xMin, 100, xMax, 110};
    return w;
  };
  const auto glyph = [](double xMin, bool missing, bool declares) {
    render::GlyphDrawing g;
    g.box = {xMin, 100, xMin + 6, 110};
    g.missingGlyph = missing;
    g.declares = declares;
    return g;
  };
  const std::vector<render::Word> words = {word(10, 40), word(50, 80), word(90, 120),
                                           word(2000, 9000)};
  const std::vector<render::GlyphDrawing> glyphs = {
      glyph(10, false, true), glyph(76, true, true),  // centre 79: inside 50..80
      glyph(87, true, true),                          // centre 90: on the edge of 90..120
      glyph(40, true, true),                          // centre 43: between two words
      glyph(60, true, false),                         // declares nothing
      glyph(5000, true, true)};                       // inside a word of many cells
  EXPECT_EQ(wordsWithMissingGlyphs(words, glyphs), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(wordsWithMissingGlyphs(words, {glyph(10, false, true)}),
            (std::vector<bool>{false, false, false, false}));
}

// Only a glyph 0 that draws a missing-glyph box (or nothing) is taken for
// one: a forger's font may draw a digit as its glyph 0.
TEST(OcrCheck, OnlyABoxIsTakenForTheMissingGlyph) {
  struct Shape {
    const char* name;
    std::function<bool(int x, int y)> ink;  // in a 30 x 44 glyph at (10, 10)
    bool box;
  };
  const auto frame = [](int x, int y, int t) {
    return x >= 0 && x < 30 && y >= 0 && y < 44 && (x < t || x >= 30 - t || y < t || y >= 44 - t);
  };
  const std::vector<Shape> shapes = {
      {"nothing", [](int, int) { return false; }, true},
      {"hollow box", [&](int x, int y) { return frame(x, y, 3); }, true},
      {"thin hollow box", [&](int x, int y) { return frame(x, y, 1); }, true},
      {"filled box", [](int x, int y) { return x >= 0 && x < 30 && y >= 0 && y < 44; }, false},
      {"box with a bar across (an 8, a B)",
       [&](int x, int y) { return frame(x, y, 3) || (x >= 0 && x < 30 && y >= 20 && y < 23); },
       false},
      {"box with a mark inside",
       [&](int x, int y) { return frame(x, y, 3) || (x >= 13 && x < 16 && y >= 20 && y < 24); },
       false},
      {"box open at one side (a C)", [&](int x, int y) { return frame(x, y, 3) && x < 27; }, false},
      {"ring (a 0)",
       [](int x, int y) {
         const double dx = (x - 14.5) / 15, dy = (y - 21.5) / 22;
         const double r = dx * dx + dy * dy;
         return r <= 1 && r >= 0.6;
       },
       false},
      {"vertical stroke (a 1)", [](int x, int y) { return x >= 13 && x < 17 && y >= 0 && y < 44; },
       false},
  };
  for (const Shape& shape : shapes) {
    render::GreyBitmap page;
    page.width = 60;
    page.height = 70;
    page.pixels.assign(60 * 70, 255);
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        if (shape.ink(x - 10, y - 10)) page.pixels[static_cast<std::size_t>(y * 60 + x)] = 0;
      }
    }
    EXPECT_EQ(drawnAsEmptyBox(page, {5, 5, 45, 60}), shape.box) << shape.name;
  }
}

// The engine stops at its deadline: a page whose reading runs past it is
// not read, and with the deadline lifted the engine reads it.
TEST(OcrCheck, APageReadPastItsDeadlineIsNotRead) {
  const std::variant<ocr::Engine*, std::string> started = ocr::processEngine();
  ASSERT_TRUE(std::holds_alternative<ocr::Engine*>(started));
  ocr::Engine& engine = *std::get<ocr::Engine*>(started);
  const std::string path = makeTempDir() + "/genuine.pdf";
  writeFile(path, writePdf(CertificateBuilder{}.seal().pdf));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<render::GreyBitmap> page = doc->renderGrey(0, 300, render::Glyphs::kAll);
  ASSERT_TRUE(page);

  // A few milliseconds, where reading the page takes hundreds.
  engine.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  EXPECT_EQ(engine.readPage(*page, 300), std::nullopt);
  EXPECT_EQ(engine.readLine(*page, 300, {0, 0, page->width, page->height}), std::nullopt);
  EXPECT_TRUE(engine.pastDeadline());
  engine.setDeadline({});
  EXPECT_FALSE(engine.pastDeadline());
  const std::optional<std::vector<ocr::OcrWord>> words = engine.readPage(*page, 300);
  ASSERT_TRUE(words);
  EXPECT_FALSE(words->empty());

  const std::optional<render::InkPage> drawn = doc->inspect(0, 150);
  ASSERT_TRUE(drawn);
  const std::optional<OcrPage> late =
      ocrPage(*doc, engine, 0, *drawn,
              std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->notRead);
  EXPECT_TRUE(late->findings.empty());
  EXPECT_EQ(late->wordsNotCheckable, std::int64_t(drawn->words.size()));
}

// A batch starts the engine in its parent and forks workers that read. The
// engine's thread pool would not survive the fork, so a worker forked from a
// parent that has read must still read, not hang.
TEST(OcrCheck, ForkedWorkerReadsAfterTheParentHasRead) {
  const std::variant<ocr::Engine*, std::string> started = ocr::processEngine();
  ASSERT_TRUE(std::holds_alternative<ocr::Engine*>(started));
  ocr::Engine& engine = *std::get<ocr::Engine*>(started);

  const std::string dir = makeTempDir();
  const std::string path = dir + "/word.pdf";
  PdfDescription pdf;
  PageDescription one;
  one.lines = {"KVL-2026-000417"};
  pdf.pages = {one};
  writeFile(path, writePdf(pdf));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  ASSERT_NE(doc, nullptr);
  const std::optional<render::GreyBitmap> page = doc->renderGrey(0, 300, render::Glyphs::kAll);
  const std::optional<std::vector<render::Word>> words = doc->words(0);
  ASSERT_TRUE(page && words && words->size() == 1);
  const render::Box b = (*words)[0].box;
  const ocr::PixelBox box{static_cast<int>(b.xMin * 300 / 72), static_cast<int>(b.yMin * 300 / 72),
                          static_cast<int>(b.xMax * 300 / 72), static_cast<int>(b.yMax * 300 / 72)};
  const auto readsTheWord = [&] {
    const std::optional<std::string> read = engine.readWord(*page, 300, box);
    return read && ocrAgrees("KVL-2026-000417", *read);
  };
  ASSERT_TRUE(readsTheWord());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(readsTheWord() ? 0 : 1);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 600 && done == 0; ++waited) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the forked worker did not finish reading within 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv::ink
