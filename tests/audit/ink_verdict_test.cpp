// How the ink check's result weighs in a certificate's outcome.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audit/batch.h"
#include "platform/json_value.h"

namespace kv::audit {
namespace {

// An ink result as the worker sends it: findings of the given severities, an
// error or none, and the pages OCR did not read in time.
json::Value inkResult(const std::vector<std::string>& severities, bool error,
                      const std::vector<std::int64_t>& notRead) {
  json::Value ink = json::Value::object();
  json::Value findings = json::Value::array();
  for (const std::string& severity : severities) {
    json::Value f = json::Value::object();
    f.set("code", severity == "failure" ? "inkHiddenText" : "inkOcrDisagrees");
    f.set("severity", severity);
    findings.push(std::move(f));
  }
  ink.set("findings", std::move(findings));
  json::Value coverage = json::Value::object();
  json::Value pages = json::Value::array();
  for (const std::int64_t page : notRead) pages.push(page);
  coverage.set("ocrPagesNotRead", std::move(pages));
  ink.set("coverage", std::move(coverage));
  ink.set("error", error ? json::Value("page 1 could not be read by OCR") : json::Value());
  return ink;
}

TEST(InkVerdict, EachResultToItsOutcome) {
  struct Case {
    const char* name;
    json::Value ink;
    Outcome outcome;
  };
  const Case cases[] = {
      {"no finding", inkResult({}, false, {}), Outcome::kPassed},
      {"a failure", inkResult({"failure", "review"}, false, {}), Outcome::kAltered},
      {"for review", inkResult({"review"}, false, {}), Outcome::kNeedsReview},
      {"could not run", inkResult({}, true, {}), Outcome::kNeedsReview},
      {"a page OCR did not read in time", inkResult({}, false, {2}), Outcome::kNeedsReview},
      {"a failure and a page not read", inkResult({"failure"}, false, {1}), Outcome::kAltered},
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
