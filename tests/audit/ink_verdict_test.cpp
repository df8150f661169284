// How the ink check's result weighs in a certificate's outcome.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audit/batch.h"
#include "ink/ink_check.h"

namespace kv::audit {
namespace {

// An ink result with findings of the given severities, an error or none,
// and the pages OCR did not read in time.
ink::InkResult inkResult(const std::vector<ink::Severity>& severities, bool error,
                         const std::vector<std::int64_t>& notRead) {
  ink::InkResult ink;
  for (const ink::Severity severity : severities) {
    ink::Finding f;
    f.code = severity == ink::Severity::kFailure ? ink::FindingCode::kHiddenText
                                                 : ink::FindingCode::kOcrDisagrees;
    f.severity = severity;
    ink.findings.push_back(f);
  }
  ink.coverage.ocrPagesNotRead = notRead;
  if (error) ink.error = "page 1 could not be read by OCR";
  return ink;
}

TEST(InkVerdict, EachResultToItsOutcome) {
  using ink::Severity;
  struct Case {
    const char* name;
    ink::InkResult ink;
    Outcome outcome;
  };
  const Case cases[] = {
      {"no finding", inkResult({}, false, {}), Outcome::kPassed},
      {"a failure", inkResult({Severity::kFailure, Severity::kReview}, false, {}),
       Outcome::kAltered},
      {"for review", inkResult({Severity::kReview}, false, {}), Outcome::kNeedsReview},
      {"could not run", inkResult({}, true, {}), Outcome::kNeedsReview},
      {"a page OCR did not read in time", inkResult({}, false, {2}), Outcome::kNeedsReview},
      {"a failure and a page not read", inkResult({Severity::kFailure}, false, {1}),
       Outcome::kAltered},
  };
  for (const Case& c : cases) {
    CertificateRecord record;
    record.exitCode = 0;
    record.signatureVerified = true;
    record.ink = c.ink;
    completeRecord(record, BatchRules{});
    EXPECT_EQ(record.outcome, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace kv::audit
