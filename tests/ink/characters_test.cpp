// Genuine certificates whose text holds characters that draw with their
// neighbours or draw nothing by definition: decomposed names, combining
// marks, zero-width spaces and joiners, a soft hyphen and the space
// characters a font may have no glyph for. Neither mode finds anything. The
// font is embedded, so that every machine draws the same glyphs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

// As a producer that shapes its text draws them: the marks over their
// letters, the zero-width characters with no advance of their own.
const std::vector<char32_t> kMarks = {0x0300, 0x0301, 0x0302, 0x0303};
const std::vector<char32_t> kNoAdvance = {0x200B, 0x200D};

TEST(GenuineCharacters, GiveNoFindingInEitherMode) {
  struct Case {
    const char* name;
    FontKind font;
    std::vector<char32_t> zeroAdvance;
    std::vector<char32_t> overPrevious;
    // Missing-glyph boxes drawn for characters that draw nothing: the
    // zero-width space, the joiner and the ideographic space, which the
    // font has no glyph for.
    std::int64_t notCheckable;
  };
  const Case cases[] = {
      {"marks over their letters, zero-width characters with no advance", FontKind::kEmbeddedType0,
       kNoAdvance, kMarks, 3},
      {"every character in a cell of its own", FontKind::kEmbeddedType0, {}, {}, 3},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateBuilder builder;
    for (const std::string& line : kLines) builder.humanPages[0].lines.push_back(line);
    SealedCertificate sealed = builder.seal();
    sealed.pdf.font = c.font;
    sealed.pdf.zeroAdvance = c.zeroAdvance;
    sealed.pdf.overPrevious = c.overPrevious;
    const std::string path = dir + "/genuine-characters.pdf";
    writeFile(path, writePdf(sealed.pdf));
    const RunResult run = runVerifier({path});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The same page turned a quarter: its soft hyphen's bar runs down the page.
    const std::string turned = dir + "/genuine-characters-turned.pdf";
    ASSERT_EQ(std::system(("qpdf --rotate=+90:1 '" + path + "' '" + turned + "' 2>/dev/null")
                              .c_str()),
              0);

    for (const std::string& file : {path, turned}) {
      SCOPED_TRACE(file);
      for (const bool ocr : {false, true}) {
        const ink::InkResult result = ink::checkInk(file, 2, {ocr, std::nullopt, ""});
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
}

// The decomposed e of "René" drawn in text render mode 3 while its accent
// is drawn as before, over the place where the e should be: the cluster
// shows ink, but not the letter's own, and the letter is hidden. (The text
// extraction puts the accent in a word of its own, over the e's box.)
TEST(ForgedCharacters, ALetterHiddenUnderItsVisibleAccentIsCaught) {
  CertificateBuilder builder;
  builder.humanPages[0].lines.push_back(kLines[0]);
  SealedCertificate sealed = builder.seal();
  sealed.pdf.font = FontKind::kEmbeddedType0;
  sealed.pdf.overPrevious = kMarks;
  // The line is drawn as [<Operator: Rene> 600 <...>] TJ, 4 hex digits a
  // character; the e is the 14th.
  constexpr std::size_t kBefore = 13 * 4;
  sealed.pdf.rawPages[0].editContent = [](const std::string& content) {
    const std::size_t at = content.find("[<");  // the only line drawn as an array
    const std::size_t end = content.find('>', at);
    const std::string hex = content.substr(at + 2, end - at - 2);
    return content.substr(0, at) + "[<" + hex.substr(0, kBefore) + ">] TJ 3 Tr [<" +
           hex.substr(kBefore, 4) + ">] TJ 0 Tr [" + content.substr(end + 1);
  };
  const std::string path = makeTempDir() + "/hidden-letter.pdf";
  writeFile(path, writePdf(sealed.pdf));
  const RunResult run = runVerifier({path});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const ink::InkResult result = ink::checkInk(path, 2, {});
  ASSERT_EQ(result.findings.size(), 1u) << json::write(ink::toJson(result));
  EXPECT_EQ(ink::codeName(result.findings[0].code), "inkHiddenText");
  ASSERT_EQ(result.findings[0].declaredWords.size(), 1u);
  EXPECT_EQ(result.findings[0].declaredWords[0].rfind("Ren", 0), 0u);
  EXPECT_EQ(result.findings[0].mechanism, "text render mode 3 (neither filled nor stroked)");
}

}  // namespace
}  // namespace kv::testing
