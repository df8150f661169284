/*
 * Checks how findings turn into a verdict and an exit code, and how text and file names are
 * prepared for display. Findings and two signer flags go through selectVerdict, and its answer
 * through exitCodeOf, so one table covers the whole path. The other tests hold the names of the
 * finding codes to one form and compare escaped text and shortened paths with fixed results.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outcome/findings.h"
#include "outcome/shown.h"
#include "outcome/verdict.h"

namespace kv::outcome {
namespace {

TEST(Verdict, FirstRowWhoseConditionHolds) {
  const Findings none;
  Findings oneFailure;
  oneFailure.fail(FindingCode::kAnnotationsPresent, "a failure");
  Findings warningsOnly;
  warningsOnly.warn(FindingCode::kPrintedKeyUnreadable, "w1");
  struct Case {
    // A reference, so the Findings objects above must outlive the table.
    const Findings& findings;
    bool supplied;
    bool mismatch;
    VerdictKind verdict;
    ExitCode code;
  };
  const std::vector<Case> cases = {
      {none, false, false, VerdictKind::kUnalteredSignerNotEstablished, ExitCode::kUnaltered},
      {none, true, false, VerdictKind::kUnalteredSignerMatches, ExitCode::kUnaltered},
      {none, true, true, VerdictKind::kSignerMismatch, ExitCode::kSignerMismatch},
      // A failure outweighs a signer mismatch; warnings never count.
      {oneFailure, true, true, VerdictKind::kAltered, ExitCode::kAltered},
      {warningsOnly, false, false, VerdictKind::kUnalteredSignerNotEstablished,
       ExitCode::kUnaltered},
      {warningsOnly, true, true, VerdictKind::kSignerMismatch, ExitCode::kSignerMismatch},
  };
  for (const Case& c : cases) {
    // The order differs from the table's: selectVerdict takes mismatch before supplied. Both are
    // bool, so the compiler wouldn't notice a swap.
    EXPECT_EQ(selectVerdict(c.findings, c.mismatch, c.supplied), c.verdict);
    EXPECT_EQ(exitCodeOf(selectVerdict(c.findings, c.mismatch, c.supplied)), c.code);
  }
  EXPECT_EQ(exitCodeOf(VerdictKind::kIndeterminate), ExitCode::kIndeterminate);
}

// The names are what other programs match on: one per code, lowerCamelCase.
TEST(FindingCodes, NamesAreDistinctLowerCamelCase) {
  std::set<std::string_view> names;
  for (FindingCode code : allFindingCodes()) {
    const std::string_view name = codeName(code);
    EXPECT_TRUE(names.insert(name).second) << name;
    // An ASSERT, because name[0] is read next.
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(name[0] >= 'a' && name[0] <= 'z') << name;
    // The cast is needed because isalpha is undefined for negative char values. Digits and
    // underscores fail here too.
    for (char c : name) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << name;
  }
  EXPECT_EQ(codeName(FindingCode::kPageTextMismatch), "pageTextMismatch");
  EXPECT_EQ(codeName(FindingCode::kPrintedKeyDiffers), "printedKeyDiffers");
}

TEST(Shown, ControlsAreEscapedAndEverythingElseKept) {
  // Some literals are split because a hex escape takes in any hex digit after it: "\x9b2J" would
  // be read as one number. The zero byte case gives its length, 3 + 1 + 4 = 8, or the string would
  // stop at "nul".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \u2014 text\twith tab\nand line feed", "plain \u2014 text\twith tab\nand line feed"},
      {"\x1b[8mhidden", "\\x1B[8mhidden"},
      {"over\rwrite", "over\\x0Dwrite"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\x9B2J"},  // U+009B, the 8-bit CSI
      {"bad\x9b"
       "2J",
       "bad\\x9B2J"},                       // a lone byte that is not UTF-8
      {"\xe2\x82", "\\xE2\\x82"},           // a cut-off sequence
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate
      {"\xc2\xa0", "\xc2\xa0"},             // U+00A0 is not a control
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown(in), out) << out;
}

TEST(FileName, LastPathComponentOnly) {
  EXPECT_EQ(fileNameOf("cert.pdf"), "cert.pdf");
  EXPECT_EQ(fileNameOf("/srv/certs/2026/cert.pdf"), "cert.pdf");
  EXPECT_EQ(fileNameOf("../a/./cert.pdf"), "cert.pdf");
}

}  // namespace
}  // namespace kv::outcome
