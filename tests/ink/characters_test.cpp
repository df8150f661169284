// Genuine certificates whose text holds characters that draw with their
// neighbours or draw nothing by definition: decomposed names, combining
// marks, zero-width spaces and joiners, a soft hyphen and the space
// characters a font may have no glyph for. Neither mode finds anything. The
// font is embedded, so that every machine draws the same glyphs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ink/ink_check.h"
#include "platform/json_value.h"
#include "support/certificate.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

const std::vector<std::string> kLines = {
    "Operator: Rene\u0301 Lefe\u0300vre",   // decomposed, as text from macOS often is
    "Symbols: x\u0302 q\u0303",             // marks with no precomposed form
    "Batch: S6PUNX0T\u200B123456A",         // a zero-width space inside a word
    "Joined: a\u200Db",                     // a zero-width joiner
    "Method: crypto\u00ADgraphic erasure",  // a soft hyphen, drawn as a hyphen
    "Sectors: 4096\u00A0random",            // a no-break space
    "Total: 1000204886016\u3000bytes",      // an ideographic space
};

// The marks and zero-width characters with no advance of their own, as a
// producer that shapes its text draws them.
const std::vector<char32_t> kNoAdvance = {0x0300, 0x0301, 0x0302, 0x0303, 0x200B, 0x200D};

TEST(GenuineCharacters, GiveNoFindingInEitherMode) {
  struct Case {
    const char* name;
    FontKind font;
    std::vector<char32_t> zeroAdvance;
    // Missing-glyph boxes drawn for characters that draw nothing: the
    // zero-width space, the joiner and the ideographic space, which the
    // font has no glyph for.
    std::int64_t notCheckable;
  };
  const Case cases[] = {
      {"embedded font, marks and zero-width characters with no advance", FontKind::kEmbeddedType0,
       kNoAdvance, 3},
      {"embedded font, every character its own advance", FontKind::kEmbeddedType0, {}, 3},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateBuilder builder;
    for (const std::string& line : kLines) builder.humanPages[0].lines.push_back(line);
    SealedCertificate sealed = builder.seal();
    sealed.pdf.font = c.font;
    sealed.pdf.zeroAdvance = c.zeroAdvance;
    const std::string path = dir + "/genuine-characters.pdf";
    writeFile(path, writePdf(sealed.pdf));
    const RunResult run = runVerifier({path});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    for (const bool ocr : {false, true}) {
      const ink::InkResult result = ink::checkInk(path, 2, {ocr, std::nullopt, ""});
      EXPECT_EQ(result.error, std::nullopt);
      EXPECT_TRUE(result.findings.empty()) << json::write(ink::toJson(result));
      EXPECT_GT(result.coverage.wordsCompared, 80);
      EXPECT_EQ(result.coverage.wordsNotCheckable, c.notCheckable);
      if (ocr) {
        EXPECT_GT(result.coverage.ocrWordsCompared, 70);
      }
    }
  }
}

}  // namespace
}  // namespace kv::testing
