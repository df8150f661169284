#include "report/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/blocks.h"

namespace kv::report {
namespace {

using outcome::FindingCode;

TEST(FindingSections, EachListOnlyWhenNotEmptyInRecordedOrder) {
  Report report;
  printFindingSections(report, outcome::Findings{});
  EXPECT_EQ(report.text, "");

  outcome::Findings findings;
  findings.fail(FindingCode::kPageTextMismatch, "f1");
  findings.fail(FindingCode::kPageTextMismatch, "f1");
  findings.warn(FindingCode::kPrintedKeyUnreadable, "w1");
  printFindingSections(report, findings);
  EXPECT_EQ(report.text,
            "--- warnings ---\n  \u00B7 w1\n\n--- failures ---\n  \u00B7 f1\n  \u00B7 f1\n\n");
}

// Which notes follow the verdict depends on the verdict, the failure count
// and the page-text result; each is recognised by its first line.
TEST(VerdictNotes, PrintedOnlyUnderTheirConditions) {
  constexpr std::string_view kAnnotationNote = "This document's ONLY finding is an annotation.";
  constexpr std::string_view kPageTextNote = "On the page-text finding specifically";
  struct Case {
    std::vector<FindingCode> failures;
    bool annotated;
    bool mismatch;
    bool annotationNote;
    bool pageTextNote;
  };
  const std::vector<Case> cases = {
      {{FindingCode::kAnnotationsPresent}, true, false, true, false},
      {{FindingCode::kAnnotationsPresent, FindingCode::kPageCountDiffers},
       true,
       false,
       false,
       false},
      {{FindingCode::kPageTextMismatch}, false, true, false, true},
      {{FindingCode::kAnnotationsPresent, FindingCode::kPageTextMismatch}, true, true, false, true},
      {{}, true, true, false, false},  // not ALTERED: no note at all
  };
  for (const Case& c : cases) {
    Verification v;
    v.ending = Ending::kFullReport;
    for (FindingCode code : c.failures) v.findings.fail(code, "a failure");
    v.findings.warn(FindingCode::kPrintedKeyUnreadable, "a warning");
    if (c.annotated) v.annotatedPages = {1};
    if (c.mismatch) v.pageText.result = page::PageTextResult::kMismatch;
    v.verdict = outcome::selectVerdict(v.findings, false, false);
    const std::string text = renderTextStrings(v).out;
    EXPECT_EQ(text.find(kAnnotationNote) != std::string::npos, c.annotationNote);
    EXPECT_EQ(text.find(kPageTextNote) != std::string::npos, c.pageTextNote);
    if (c.annotationNote && c.pageTextNote) {
      EXPECT_LT(text.find(kAnnotationNote), text.find(kPageTextNote));
    }
    // The closing notes end every full report, whatever the verdict.
    EXPECT_TRUE(text.ends_with("check them against the manifest printed above.\n"));
  }
}

// Every value of the CHECK 3 block but the computed fingerprint is the
// document's or the user's: a control character in any of them is shown
// escaped, so it cannot hide or rewrite the lines around it.
TEST(SigningKeyBlock, DocumentAndTypedValuesAreShownEscaped) {
  crypto::SigningKeyState state;
  state.documentFingerprint = "AAAA BBBB";
  state.recordedFingerprint = "AAAA\x1b[8m BBBB\r";
  state.keyBacking = "software\xc2\x9b" "2J";
  state.expectedFingerprint = "\x1b[31mAB";
  state.reconciliation = crypto::Reconciliation::kDoesNotMatch;
  Report report;
  printSigningKeyBlock(report, state);
  EXPECT_NE(report.text.find("  recorded in the manifest: AAAA\\x1B[8m BBBB\\x0D\n"),
            std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find("  key backing   : software\\x9B2J\n"), std::string::npos);
  EXPECT_NE(report.text.find("(\\x1B[31mAB)\n"), std::string::npos);
  for (char c : report.text) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace kv::report
