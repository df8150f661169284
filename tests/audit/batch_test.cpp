// The outcome ladder and the batch's exit status, as tables: each row is one
// rung or one order between two outcomes that a wrong change would swap.
#include "audit/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/exit_status.h"

namespace kv::audit {
namespace {

ink::InkResult inkWith(std::vector<ink::Severity> severities, bool error = false) {
  ink::InkResult result;
  for (ink::Severity severity : severities) {
    ink::Finding f;
    f.severity = severity;
    result.findings.push_back(f);
  }
  if (error) result.error = "page 1 could not be drawn";
  return result;
}

TEST(OutcomeOf, TakesTheFirstRungThatApplies) {
  using S = ink::Severity;
  struct Case {
    const char* what;
    std::optional<std::string> workerError;
    std::optional<int> exitCode;
    std::optional<ink::InkResult> ink;
    Trust trust;
    bool policyMet;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"passed", {}, 0, {}, Trust::kTrusted, true, Outcome::kPassed},
      {"a worker error, whatever else", "crashed (signal 11)", 0, {}, Trust::kTrusted, true,
       Outcome::kError},
      {"no exit code", {}, {}, {}, Trust::kNotAsked, true, Outcome::kError},
      {"an exit code the verifier has not", {}, 2, {}, Trust::kNotAsked, true, Outcome::kError},
      {"exit 1", {}, 1, inkWith({S::kReview}), Trust::kNotTrusted, false, Outcome::kAltered},
      {"exit 3", {}, 3, {}, Trust::kNotTrusted, true, Outcome::kUnreadable},
      {"exit 4, though the ink fails", {}, 4, inkWith({S::kFailure}), Trust::kTrusted, true,
       Outcome::kIndeterminate},
      {"an ink failure after a review", {}, 0, inkWith({S::kReview, S::kFailure}),
       Trust::kNotTrusted, false, Outcome::kAltered},
      {"an ink failure on exit 5", {}, 5, inkWith({S::kFailure}), Trust::kNotAsked, true,
       Outcome::kAltered},
      {"an ink review", {}, 0, inkWith({S::kReview}), Trust::kNotTrusted, false,
       Outcome::kNeedsReview},
      {"an ink check that could not run", {}, 0, inkWith({}, true), Trust::kTrusted, true,
       Outcome::kNeedsReview},
      {"an ink check with no finding", {}, 0, inkWith({}), Trust::kTrusted, true, Outcome::kPassed},
      {"not on the trust list", {}, 0, {}, Trust::kNotTrusted, false, Outcome::kSignerNotTrusted},
      {"exit 5", {}, 5, {}, Trust::kNotAsked, false, Outcome::kSignerNotTrusted},
      {"the policy not met", {}, 0, {}, Trust::kTrusted, false, Outcome::kNotAcceptable},
      {"the policy not met, trust not asked", {}, 0, {}, Trust::kNotAsked, false,
       Outcome::kNotAcceptable},
  };
  for (const Case& c : cases) {
    CertificateRecord r;
    r.workerError = c.workerError;
    r.exitCode = c.exitCode;
    r.ink = c.ink;
    r.trust = c.trust;
    r.policy = PolicyOutcome{c.policyMet, {}};
    EXPECT_EQ(outcomeOf(r), c.expected) << c.what;
  }
}

Summary summaryWith(const std::vector<Outcome>& outcomes) {
  Summary s;
  for (Outcome outcome : outcomes) {
    bool counted = false;
    for (auto& [o, n] : s.counts) {
      if (o == outcome) ++n, counted = true;
    }
    if (!counted) s.counts.emplace_back(outcome, 1);
    ++s.total;
  }
  return s;
}

TEST(ExitStatusOf, TheMostSeriousOutcomeDecides) {
  struct Case {
    std::vector<Outcome> outcomes;
    BatchExit expected;
  };
  using O = Outcome;
  const std::vector<Case> cases = {
      {{}, BatchExit::kPassed},
      {{O::kPassed, O::kPassed}, BatchExit::kPassed},
      {{O::kPassed, O::kAltered, O::kError}, BatchExit::kAltered},
      {{O::kNeedsReview, O::kAltered}, BatchExit::kAltered},
      {{O::kNeedsReview}, BatchExit::kIndeterminate},
      {{O::kPassed, O::kNeedsReview, O::kSignerNotTrusted}, BatchExit::kIndeterminate},
      {{O::kError, O::kNotAcceptable}, BatchExit::kIndeterminate},
      {{O::kUnreadable}, BatchExit::kIndeterminate},
      {{O::kIndeterminate, O::kSignerNotTrusted}, BatchExit::kIndeterminate},
      {{O::kSignerNotTrusted, O::kNotAcceptable}, BatchExit::kSignerNotTrusted},
      {{O::kNotAcceptable, O::kPassed}, BatchExit::kNotAcceptable},
  };
  for (const Case& c : cases) {
    Summary s = summaryWith(c.outcomes);
    EXPECT_EQ(exitStatusOf(s), c.expected) << s.total << " certificates";
  }
}

// An uncovered inventory row ranks below everything a certificate says,
// policy included, and a covered inventory changes nothing.
TEST(ExitStatusOf, AnUncoveredInventoryComesAfterTheCertificates) {
  struct Case {
    std::vector<Outcome> outcomes;
    std::int64_t covered, total;
    BatchExit expected;
  };
  using O = Outcome;
  const std::vector<Case> cases = {
      {{O::kPassed}, 1, 2, BatchExit::kInventoryNotCovered},
      {{O::kPassed}, 2, 2, BatchExit::kPassed},
      {{O::kNotAcceptable}, 0, 2, BatchExit::kNotAcceptable},
      {{O::kSignerNotTrusted}, 0, 1, BatchExit::kSignerNotTrusted},
      {{O::kNeedsReview}, 0, 1, BatchExit::kIndeterminate},
  };
  for (const Case& c : cases) {
    Summary s = summaryWith(c.outcomes);
    s.inventoryGiven = true;
    s.inventoryRowsCovered = c.covered;
    s.inventoryRowsTotal = c.total;
    EXPECT_EQ(exitStatusOf(s), c.expected) << c.covered << " of " << c.total;
  }
}

// From the record to the batch: an ink check that could not run, and a
// review finding, each make a batch of otherwise passing certificates exit 4.
TEST(Batch, AnInkCheckThatCouldNotRunOrNeedsReviewMakesTheBatchExit4) {
  for (const ink::InkResult& ink : {inkWith({}, true), inkWith({ink::Severity::kReview})}) {
    BatchRules rules;
    std::vector<CertificateRecord> records(2);
    for (CertificateRecord& r : records) {
      r.exitCode = 0;
      r.input.path = "batch/" + std::to_string(&r - records.data()) + ".pdf";
    }
    records[1].ink = ink;
    for (CertificateRecord& r : records) completeRecord(r, rules);
    EXPECT_EQ(records[0].outcome, Outcome::kPassed);
    EXPECT_EQ(records[1].outcome, Outcome::kNeedsReview);
    EXPECT_EQ(summarize(records, rules).exitCode, toInt(BatchExit::kIndeterminate));
  }
}

}  // namespace
}  // namespace kv::audit
