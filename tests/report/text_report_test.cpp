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

}  // namespace
}  // namespace kv::report
