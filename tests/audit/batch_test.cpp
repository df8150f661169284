// The outcome ladder and the batch's exit status, as tables: each row is one
// rung or one order between two outcomes that a wrong change would swap.
#include "audit/batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "audit/batch_index.h"
#include "audit/exit_status.h"

namespace kv::audit {
namespace {

// Findings keep the order given, one for each severity. The error is independent of them, so
// inkWith({}, true) is a result with an error and no finding, while inkWith({}) is a check that
// ran and found nothing.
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
  // An empty optional is a case of its own: no exit code differs from exit code 0, and no ink
  // result differs from an ink result without findings.
  struct Case {
    const char* what;
    std::optional<std::string> workerError;
    std::optional<int> exitCode;
    std::optional<ink::InkResult> ink;
    Trust trust;
    bool policyMet;
    Outcome expected;
  };
  // Most rows also carry values that would match a lower rung, so swapping two rungs fails a row.
  // Exit 4 with an ink failure stays kIndeterminate, which puts the exit code first; an ink review
  // with kNotTrusted and an unmet policy gives kNeedsReview, which puts ink above trust and
  // policy. kNotAsked is not a refusal: with exit 0 and an unmet policy the result is
  // kNotAcceptable, but exit 5 gives kSignerNotTrusted even then.
  const std::vector<Case> cases = {
      {"passed", {}, 0, {}, Trust::kTrusted, true, Outcome::kPassed},
      {"a worker error, whatever else",
       "crashed (signal 11)",
       0,
       {},
       Trust::kTrusted,
       true,
       Outcome::kError},
      {"no exit code", {}, {}, {}, Trust::kNotAsked, true, Outcome::kError},
      {"an exit code the verifier has not", {}, 2, {}, Trust::kNotAsked, true, Outcome::kError},
      {"exit 1", {}, 1, inkWith({S::kReview}), Trust::kNotTrusted, false, Outcome::kAltered},
      {"exit 3", {}, 3, {}, Trust::kNotTrusted, true, Outcome::kUnreadable},
      {"exit 4, though the ink fails",
       {},
       4,
       inkWith({S::kFailure}),
       Trust::kTrusted,
       true,
       Outcome::kIndeterminate},
      {"an ink failure after a review",
       {},
       0,
       inkWith({S::kReview, S::kFailure}),
       Trust::kNotTrusted,
       false,
       Outcome::kAltered},
      {"an ink failure on exit 5",
       {},
       5,
       inkWith({S::kFailure}),
       Trust::kNotAsked,
       true,
       Outcome::kAltered},
      {"an ink review",
       {},
       0,
       inkWith({S::kReview}),
       Trust::kNotTrusted,
       false,
       Outcome::kNeedsReview},
      {"an ink check that could not run",
       {},
       0,
       inkWith({}, true),
       Trust::kTrusted,
       true,
       Outcome::kNeedsReview},
      {"an ink check with no finding", {}, 0, inkWith({}), Trust::kTrusted, true, Outcome::kPassed},
      {"not on the trust list", {}, 0, {}, Trust::kNotTrusted, false, Outcome::kSignerNotTrusted},
      {"exit 5", {}, 5, {}, Trust::kNotAsked, false, Outcome::kSignerNotTrusted},
      {"the policy not met", {}, 0, {}, Trust::kTrusted, false, Outcome::kNotAcceptable},
      {"the policy not met, trust not asked",
       {},
       0,
       {},
       Trust::kNotAsked,
       false,
       Outcome::kNotAcceptable},
  };
  for (const Case& c : cases) {
    // A fresh record for each row keeps optionals set by one row from leaking into the next.
    CertificateRecord r;
    r.workerError = c.workerError;
    r.exitCode = c.exitCode;
    r.ink = c.ink;
    r.trust = c.trust;
    r.policy = PolicyOutcome{c.policyMet, {}};
    EXPECT_EQ(outcomeOf(r), c.expected) << c.what;
  }
}

// Tallies outcomes directly, without records, so exitStatusOf is tested apart from outcomeOf. Two
// kPassed give the single pair (kPassed, 2) and a total of 2; an outcome that does not occur has
// no pair at all.
Summary summaryWith(const std::vector<Outcome>& outcomes) {
  Summary s;
  for (Outcome outcome : outcomes) {
    bool counted = false;
    // The pair is bound by reference, since a copy would lose the increment.
    for (auto& [o, n] : s.counts) {
      if (o == outcome) ++n, counted = true;
    }
    // Appending waits until the loop has ended, because growing the vector could invalidate the
    // iterators the loop is using.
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
  // An empty batch passes. kAltered wins even over kError, and in one row it comes second, so
  // position in the list cannot decide. kError, kNeedsReview, kUnreadable and kIndeterminate share
  // one exit status, ahead of kSignerNotTrusted and then kNotAcceptable.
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
    // summaryWith leaves the inventory fields alone, so they are set here.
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
    // Only the second record gets the ink result; the first shows that one such certificate is
    // enough to change the batch.
    std::vector<CertificateRecord> records(2);
    for (CertificateRecord& r : records) {
      r.exitCode = 0;
      // The pointer difference is the record's index, as a vector is contiguous, which gives
      // batch/0.pdf and batch/1.pdf.
      r.input.path = "batch/" + std::to_string(&r - records.data()) + ".pdf";
    }
    // The ink result has to be in place before completeRecord, which works out the outcome from
    // it.
    records[1].ink = ink;
    for (CertificateRecord& r : records) completeRecord(r, rules);
    EXPECT_EQ(records[0].outcome, Outcome::kPassed);
    EXPECT_EQ(records[1].outcome, Outcome::kNeedsReview);
    EXPECT_EQ(summarize(records, rules).exitCode, toInt(BatchExit::kIndeterminate));
  }
}

// The outcome is handed in and not worked out by completeRecord, so a test can pair any outcome
// with any identifiers.
CertificateRecord verified(const std::string& path, const std::string& content,
                           const std::string& id, const std::string& manifest,
                           const std::string& serial, Outcome outcome) {
  CertificateRecord r;
  r.input.path = path;
  r.exitCode = 0;
  r.fileSha256 = content;
  r.signatureVerified = true;
  r.manifest = {{"certificateId", id}, {"driveSerial", serial}};
  r.manifestSha256 = manifest;
  r.outcome = outcome;
  return r;
}

// Records reach the index in order of completion; the summary lists them in
// input order, the flags by kind and then by value, byte by byte.
TEST(BatchIndex, TheSummaryIsInInputOrderWhateverOrderRecordsCameIn) {
  BatchRules rules;
  Inventory inventory;
  inventory.column = "serial";
  inventory.values = {"S1", "S2", "S3"};
  rules.inventory = inventory;
  // Each shared value sets up one check: a and c share content and an ID under different
  // manifests, b and d share an ID under the same manifest, a and b share a serial, and S9 is not
  // in the inventory.
  std::vector<CertificateRecord> records = {
      verified("a.pdf", "c1", "ID-2", "m1", "S1", Outcome::kPassed),
      verified("b.pdf", "c2", "ID-1", "m2", "S1", Outcome::kNotAcceptable),
      verified("c.pdf", "c1", "ID-2", "m3", "S2", Outcome::kAltered),
      verified("d.pdf", "c4", "ID-1", "m2", "S9", Outcome::kNotAcceptable),
  };
  // Rows count from 1, so S3 is row 3. The last record gets no row.
  records[0].inventoryRows = {1};
  records[1].inventoryRows = {1};
  records[2].inventoryRows = {2};
  auto index = std::move(std::get<std::unique_ptr<BatchIndex>>(BatchIndex::open()));
  // The test compares before it decrements, so the body sees 3, 2, 1, 0 and the unsigned index
  // never wraps inside it. The position passed to add is what lets the summary restore input
  // order.
  for (std::size_t i = records.size(); i-- > 0;) {
    index->add(static_cast<std::int64_t>(i), records[i], rules);
  }
  const Summary s = index->summary(rules);
  EXPECT_FALSE(index->failure());
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.notAcceptable, (std::vector<std::string>{"b.pdf", "d.pdf"}));
  // A row counts as covered only through a passing certificate: a.pdf covers row 1 although b.pdf
  // fails there, row 2 has only the altered c.pdf, and row 3 has none.
  EXPECT_EQ(s.inventoryRowsCovered, 1);
  // The size checks are ASSERTs because indexing an empty vector next would be undefined.
  ASSERT_EQ(s.rowsWithoutCertificate.size(), 1u);
  EXPECT_EQ(s.rowsWithoutCertificate[0].row, 3);
  ASSERT_EQ(s.rowsWithoutPassingCertificate.size(), 1u);
  EXPECT_EQ(s.rowsWithoutPassingCertificate[0].paths, std::vector<std::string>{"c.pdf"});
  ASSERT_EQ(s.rowsWithSeveralCertificates.size(), 1u);
  EXPECT_EQ(s.rowsWithSeveralCertificates[0].paths, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(s.certificatesWithoutRow, std::vector<std::string>{"d.pdf"});
  using K = CrossFlag::Kind;
  const std::vector<std::tuple<K, std::string, std::vector<std::string>>> expected = {
      {K::kCertificateIdReused, "ID-2", {"a.pdf", "c.pdf"}},  // ID-1 has one manifest
      {K::kSameContent, "c1", {"a.pdf", "c.pdf"}},
      {K::kSameMatchedValue, "S1", {"a.pdf", "b.pdf"}},
  };
  ASSERT_EQ(s.flags.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.flags[i].kind, std::get<0>(expected[i])) << i;
    EXPECT_EQ(s.flags[i].value, std::get<1>(expected[i])) << i;
    EXPECT_EQ(s.flags[i].paths, std::get<2>(expected[i])) << i;
  }
  // The altered c.pdf outranks both the two unacceptable certificates and the uncovered rows.
  EXPECT_EQ(s.exitCode, toInt(BatchExit::kAltered));
}

}  // namespace
}  // namespace kv::audit
