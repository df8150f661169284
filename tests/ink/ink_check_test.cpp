// The ink check on certificates built by the fixture builder: forged ones,
// each caught by the check meant for it, and a genuine corpus of several
// fonts and producers that must give no finding at all.
#include "ink/ink_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/json_value.h"
#include "platform/render.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

constexpr std::int64_t kHumanPages = 2;

std::string writeCertificate(const std::string& name, const PdfDescription& pdf) {
  static const std::string dir = makeTempDir();
  const std::string path = dir + "/" + name + ".pdf";
  writeFile(path, writePdf(pdf));
  return path;
}

// On the value, or just after it (where the forger adds a digit).
bool nearValue(const render::Box& a, const ValueBox& b) {
  return a.xMin < b.xMax + 6 && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;
}

std::string describe(const ink::InkResult& result) { return json::write(ink::toJson(result)); }

// Each forgery and the finding it must give. The lying map (a Type3 glyph
// that draws an 8 and declares a 7) draws its own declared glyph visibly and
// in its own box: only reading the page can tell, which is OCR's part. So
// does the missing-glyph box drawn for a declared 7, which OCR cannot be
// asked to read either: it is a person's to see.
struct Expected {
  Forgery forgery;
  const char* code;  // nullptr: nothing the drawing alone can see
};

const Expected kExpected[] = {
    {Forgery::kRenderModeInvisible, "inkHiddenText"},
    {Forgery::kWhiteFill, "inkHiddenText"},
    {Forgery::kAlphaZero, "inkHiddenText"},
    // Poppler does not blend text with the page, so it shows the declared
    // glyphs under the forged ones: foreign ink, with the blend mode named.
    {Forgery::kBlendLighten, "inkForeignInk"},
    {Forgery::kSoftMask, "inkHiddenText"},
    {Forgery::kTinySize, "inkHiddenText"},
    {Forgery::kClipped, "inkHiddenText"},
    {Forgery::kInkOutsideCropBox, "inkHiddenText"},
    {Forgery::kCoveredByRectangle, "inkHiddenText"},
    {Forgery::kInkOnGlyph, "inkForeignInk"},
    {Forgery::kLyingToUnicode, nullptr},
    {Forgery::kSpacesDrawInk, "inkUndeclaredInk"},
    {Forgery::kActualTextReplaces, "inkActualTextDiffers"},
    {Forgery::kOptionalContentPrintOff, "inkOptionalContentState"},
    {Forgery::kMissingGlyph, nullptr},
    {Forgery::kSmallSize, "inkHiddenText"},
    {Forgery::kSqueezedHorizontally, "inkSqueezedGlyph"},
    {Forgery::kFlattened, "inkSqueezedGlyph"},
    {Forgery::kPartlyClipped, "inkPartlyDrawnGlyph"},
    {Forgery::kStackedGlyphs, "inkStackedGlyphs"},
    {Forgery::kOneOutlineTwoCharacters, "inkOutlineTwoCharacters"},
};

class Forged : public ::testing::TestWithParam<Expected> {};

TEST_P(Forged, PassesTheTextCheckAndIsCaught) {
  const Expected expected = GetParam();
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, expected.forgery);
  const std::string name = std::string("forged-") + [&] {
    for (const ForgeryCase& c : allForgeries()) {
      if (c.forgery == expected.forgery) return c.name;
    }
    return "unknown";
  }();
  const std::string path = writeCertificate(name, sealed.pdf);

  // The forgery keeps the declared text: the verifier sees nothing wrong.
  const RunResult run = runVerifier({path});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("RESULT        : MATCHES"), std::string::npos) << run.out;

  const ink::InkResult result = ink::checkInk(path, kHumanPages, {});
  ASSERT_FALSE(result.error) << *result.error;
  // Drawn on three threads, each with a copy of the document, the page
  // gives the same result.
  ink::InkOptions threads;
  threads.threads = 3;
  EXPECT_EQ(json::write(ink::toJson(ink::checkInk(path, kHumanPages, threads))),
            json::write(ink::toJson(result)));
  if (expected.code == nullptr) {
    EXPECT_TRUE(result.findings.empty()) << describe(result);
    return;
  }
  ASSERT_FALSE(result.findings.empty()) << describe(result);
  for (const ink::Finding& f : result.findings) {
    EXPECT_EQ(ink::codeName(f.code), expected.code) << describe(result);
    EXPECT_EQ(f.page, 1);
    EXPECT_EQ(f.severity, ink::Severity::kFailure);
    EXPECT_FALSE(f.mechanism.empty());
  }
  // Findings on the drawing are where the value is; the structure ones
  // name the span or the whole page, which holds it.
  EXPECT_TRUE(nearValue(result.findings.front().box, forgedValueBox())) << describe(result);
  if (expected.forgery == Forgery::kRenderModeInvisible) {
    EXPECT_EQ(result.findings.front().declaredWords, std::vector<std::string>{"KVL-2026-000417"});
    EXPECT_EQ(result.findings.front().seen, "nothing visible");
    EXPECT_EQ(result.findings.front().mechanism,
              "text render mode 3 (neither filled nor stroked); other ink is drawn in its place");
  }
  if (expected.forgery == Forgery::kBlendLighten) {
    EXPECT_NE(result.findings.front().mechanism.find("blend mode Lighten"), std::string::npos);
  }
  // The rules on a glyph's own ink name the glyph, not the whole value.
  const ink::Finding& f = result.findings.front();
  const ValueBox value = forgedValueBox();
  const double lastDigit = value.xMax - (value.xMax - value.xMin) / 6;
  switch (expected.forgery) {
    case Forgery::kSmallSize:
      EXPECT_EQ(f.mechanism, "drawn at a tiny size (1.50 pt)");
      break;
    case Forgery::kSqueezedHorizontally:
      EXPECT_EQ(result.findings.size(), 1u) << describe(result);
      // Spaced apart to keep their advances, the digits are words apart.
      EXPECT_EQ(f.declaredWords, (std::vector<std::string>{"KVL-2026-0", "0", "4", "1", "7"}));
      EXPECT_EQ(f.mechanism,
                "its em is drawn 0.20 pt by 10.00 pt (a horizontal scaling or a text matrix that "
                "flattens it)");
      break;
    case Forgery::kFlattened:
      // One finding for the run of slivers, over the value.
      EXPECT_EQ(result.findings.size(), 1u) << describe(result);
      break;
    case Forgery::kPartlyClipped:
      EXPECT_EQ(result.findings.size(), 1u) << describe(result);
      EXPECT_NEAR(f.box.xMin, lastDigit, 0.5);
      EXPECT_EQ(f.mechanism, "a clipping path lets through 38% of its body; the rest is cut away");
      break;
    case Forgery::kStackedGlyphs:
      // From the 1 to the 7 on it, a tenth of an advance to its right.
      EXPECT_EQ(result.findings.size(), 1u) << describe(result);
      EXPECT_NEAR(f.box.xMin, lastDigit - (value.xMax - value.xMin) / 6, 0.5);
      EXPECT_NEAR(f.box.xMax, lastDigit + (value.xMax - value.xMin) / 60, 0.5);
      EXPECT_EQ(f.declaredWords, (std::vector<std::string>{"KVL-2026-00041", "7"}));
      break;
    case Forgery::kOneOutlineTwoCharacters:
      EXPECT_EQ(result.findings.size(), 1u) << describe(result);
      EXPECT_NEAR(f.box.xMin, lastDigit, 0.5);
      EXPECT_EQ(f.seen, "1");
      EXPECT_EQ(f.mechanism,
                "its font draws the same outline where it declares another character on this "
                "page; the map to Unicode names one of the two falsely");
      break;
    default:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EachTechnique, Forged, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                           for (const ForgeryCase& c : allForgeries()) {
                             if (c.forgery == info.param.forgery) return std::string(c.name);
                           }
                           return std::string("unknown");
                         });

// The genuine corpus: our certificates in each font kind, a table with
// ruled cells and a shaded row, each also re-saved by qpdf and re-drawn by
// pdftocairo. Not one finding, from the drawing or from OCR: the re-drawn
// table gives its words taller boxes (the substitute font's own metrics),
// which take in the rule above each line.
struct Producer {
  const char* name;
  FontKind font;
  bool table;
};

const Producer kProducers[] = {
    {"type0", FontKind::kType0, false},
    {"helvetica", FontKind::kHelvetica, false},
    {"courier", FontKind::kCourier, false},
    {"embedded_truetype", FontKind::kEmbeddedTrueType, false},
    {"table", FontKind::kType0, true},
    {"table_helvetica", FontKind::kHelvetica, true},
    {"table_embedded_truetype", FontKind::kEmbeddedTrueType, true},
};

void PrintTo(const Producer& p, std::ostream* os) { *os << p.name; }

class GenuineCorpus : public ::testing::TestWithParam<Producer> {};

TEST_P(GenuineCorpus, GivesNoFinding) {
  const Producer p = GetParam();
  CertificateBuilder builder;
  for (PageDescription& page : builder.humanPages) page.ruledTable = p.table;
  SealedCertificate sealed = builder.seal();
  sealed.pdf.font = p.font;
  const std::string path = writeCertificate(std::string("genuine-") + p.name, sealed.pdf);
  const RunResult run = runVerifier({path});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::string resaved = path.substr(0, path.size() - 4) + "-qpdf.pdf";
  const std::string redrawn = path.substr(0, path.size() - 4) + "-cairo.pdf";
  const std::string qpdf = "qpdf --object-streams=generate --compress-streams=y '" + path + "' '" +
                           resaved + "' 2>/dev/null";
  const std::string cairo = "pdftocairo -pdf '" + path + "' '" + redrawn + "' 2>/dev/null";
  ASSERT_EQ(std::system(qpdf.c_str()), 0) << qpdf;
  ASSERT_EQ(std::system(cairo.c_str()), 0) << cairo;
  // Read on four threads, as a batch of fewer files than cores does (the
  // genuine world's corpus runs on one).
  ink::InkOptions options{true, std::nullopt, ""};
  options.threads = 4;
  for (const std::string& file : {path, resaved, redrawn}) {
    const ink::InkResult result = ink::checkInk(file, kHumanPages, options);
    EXPECT_FALSE(result.error) << file << ": " << *result.error;
    EXPECT_TRUE(result.findings.empty()) << file << "\n" << describe(result);
    EXPECT_EQ(result.coverage.pagesChecked, kHumanPages);
    EXPECT_GT(result.coverage.wordsCompared, 60) << file;
    EXPECT_GT(result.coverage.ocrWordsCompared, 60) << file;
    EXPECT_EQ(result.coverage.ocrDpi, 300) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(EachProducer, GenuineCorpus, ::testing::ValuesIn(kProducers),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                           return std::string(info.param.name);
                         });

// A hidden word and foreign ink on one page: two findings, numbered in
// order, both outlined on the image written for that page and no other.
TEST(FlaggedPage, TwoFindingsNumberedOnItsImage) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  forge(sealed, Forgery::kRenderModeInvisible);
  // An 8 over the '4' of "Started: 2026-11-30T09:14:02Z", line 7.
  const TextLayout t = layoutOf(sealed.pdf.pages[0]);
  const double baseline = t.firstBaseline - 6 * t.leading;
  const double x = t.left + 21 * t.advance;
  auto edit = sealed.pdf.rawPages[0].editContent;
  sealed.pdf.rawPages[0].editContent = [=](const std::string& content) {
    return edit(content) + "\nq 0 g\n" + digitPaths("8", x, baseline, t.advance, 7.2) + "f\nQ";
  };
  const std::string path = writeCertificate("hidden-and-foreign", sealed.pdf);
  const std::string dir = makeTempDir();

  const ink::InkResult result = ink::checkInk(path, kHumanPages, {false, dir, "cert-7"});
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.findings.size(), 2u) << describe(result);
  EXPECT_EQ(result.findings[0].code, ink::FindingCode::kHiddenText);
  EXPECT_EQ(result.findings[0].number, 1);
  EXPECT_EQ(result.findings[1].code, ink::FindingCode::kForeignInk);
  EXPECT_EQ(result.findings[1].number, 2);
  EXPECT_EQ(result.findings[1].declaredWords, std::vector<std::string>{"2026-11-30T09:14:02Z"});
  EXPECT_EQ(result.images, std::vector<std::string>{dir + "/cert-7-page-1.png"});

  // The image is the page with a red outline just outside each finding's
  // box: on the left edge's middle, and nowhere near the top left corner of
  // the page, which has no finding.
  const std::optional<render::RgbBitmap> image = render::readPng(result.images[0]);
  ASSERT_TRUE(image);
  const auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image->width + x) * 3;
    return std::vector<int>{image->pixels[at], image->pixels[at + 1], image->pixels[at + 2]};
  };
  const std::vector<int> red = {220, 0, 0};
  const double scale = 110.0 / 72;
  for (const ink::Finding& f : result.findings) {
    const int left = static_cast<int>(std::floor(f.box.xMin * scale)) - 3;
    const int middle = static_cast<int>((f.box.yMin + f.box.yMax) / 2 * scale);
    EXPECT_EQ(pixel(left, middle), red) << f.number;
    EXPECT_NE(pixel(left + 4, middle), red) << f.number;
  }
  EXPECT_EQ(pixel(5, 5), (std::vector<int>{255, 255, 255}));
}

// A page of the largest size viewers accept would take gigabytes at the
// usual resolution: it is drawn smaller, its type too small there to judge
// is counted as not checkable, and nothing is found.
TEST(InkCheck, AHugePageIsDrawnAtALowerResolution) {
  CertificateBuilder builder;
  builder.humanPages[1].lines.resize(1000);
  builder.humanPages[1].lines[0] = std::string(2000, 'W') + " 4096 sectors";
  const std::string path = writeCertificate("huge-page", builder.seal().pdf);
  const ink::InkResult result = ink::checkInk(path, kHumanPages, {});
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.findings.empty()) << describe(result);
  EXPECT_LT(result.coverage.dpi, 60);
  EXPECT_GT(result.coverage.dpi, 10);
  EXPECT_GT(result.coverage.wordsNotCheckable, 30);
}

TEST(InkCheck, ErrorsAreValues) {
  EXPECT_EQ(ink::checkInk("/nonexistent.pdf", 1, {}).error,
            "the file could not be opened for drawing");
  const std::string path = writeCertificate("plain", CertificateBuilder{}.seal().pdf);
  EXPECT_EQ(ink::checkInk(path, 4, {}).error, "the human pages are not in the document");
  EXPECT_EQ(ink::checkInk(path, 0, {}).error, "the human pages are not in the document");
  EXPECT_EQ(ink::checkInk(path, 1, {false, makeTempDir(), "../x"}).error,
            "no usable name was given for the images");
}

}  // namespace
}  // namespace kv::testing
