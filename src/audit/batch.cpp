/*
 * Turns what the workers found about each certificate into one outcome, and the outcomes of a
 * batch into one exit status. completeRecord settles trust, inventory rows and policy first and
 * calls outcomeOf last, because the outcome depends on trust and policy. summarize expects records
 * already completed: it passes them through a BatchIndex, or counts outcomes itself when no index
 * opens, and exitStatusOf reduces the result to a status. Nothing is kept between calls.
 */
#include "audit/batch.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <variant>

#include "audit/batch_index.h"

namespace kv::audit {
namespace {

constexpr Outcome kAllOutcomes[] = {
    Outcome::kAltered,       Outcome::kError,       Outcome::kUnreadable,
    Outcome::kIndeterminate, Outcome::kNeedsReview, Outcome::kSignerNotTrusted,
    Outcome::kNotAcceptable, Outcome::kPassed,
};

// Without a verified signature there is no value, whatever the manifest holds. When a name occurs
// twice the first entry counts.
std::optional<std::string> fieldOf(const CertificateRecord& record, const std::string& name) {
  if (!record.signatureVerified) return std::nullopt;
  for (const auto& [key, value] : record.manifest) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The ink check's findings by severity: a failure is ALTERED (what a person
// sees is not what was signed), a review finding, a check that could not run
// or a page OCR did not read in time leaves the certificate for a person to
// look at.
struct InkVerdict {
  bool failure = false;
  bool review = false;
};
// Both flags may be set at once; outcomeOf tests failure first, so a failure outweighs a review.
InkVerdict inkVerdictOf(const ink::InkResult& ink) {
  InkVerdict verdict;
  for (const ink::Finding& finding : ink.findings) {
    switch (finding.severity) {
      case ink::Severity::kFailure:
        verdict.failure = true;
        break;
      case ink::Severity::kReview:
        verdict.review = true;
        break;
    }
  }
  if (ink.error) verdict.review = true;
  // A page OCR was asked to read and did not finish within its time budget
  // is one nobody has compared: a person looks at it, as at a page OCR could
  // not read. Otherwise a page made slow to read would pass unread.
  if (!ink.coverage.ocrPagesNotRead.empty()) verdict.review = true;
  return verdict;
}

}  // namespace

Outcome outcomeOf(const CertificateRecord& record) {
  // Comes before the switch, which dereferences exitCode.
  if (record.workerError || !record.exitCode) return Outcome::kError;
  const InkVerdict ink = record.ink ? inkVerdictOf(*record.ink) : InkVerdict{};
  // Exits 1, 3 and 4 decide at once, so an ink failure on an indeterminate certificate still gives
  // kIndeterminate. Only 0 and 5 go on to the ink, trust and policy steps; exit 5 with an ink
  // failure is therefore ALTERED, not SIGNER NOT TRUSTED.
  switch (*record.exitCode) {
    case 1:
      return Outcome::kAltered;
    case 3:
      return Outcome::kUnreadable;
    case 4:
      return Outcome::kIndeterminate;
    case 0:
    case 5:
      break;
    default:
      return Outcome::kError;
  }
  if (ink.failure) return Outcome::kAltered;
  if (ink.review) return Outcome::kNeedsReview;
  if (record.trust == Trust::kNotTrusted || record.exitCode == 5) return Outcome::kSignerNotTrusted;
  if (record.policy && !record.policy->met) return Outcome::kNotAcceptable;
  return Outcome::kPassed;
}

void completeRecord(CertificateRecord& record, const BatchRules& rules) {
  // Each derived field is reset before it is filled, so completing a record again leaves nothing
  // from the earlier rules.
  record.trust = Trust::kNotAsked;
  record.trustLabel.clear();
  record.trustReason.clear();
  if (rules.trust) {
    TrustDecision decision =
        decideTrust(*rules.trust, record, rules.witness ? &*rules.witness : nullptr);
    record.trust = decision.trust;
    // The entry is read only for a trusted key.
    if (decision.trust == Trust::kTrusted) record.trustLabel = decision.entry->label;
    record.trustReason = std::move(decision.reason);
  }
  record.inventoryRows.clear();
  if (rules.inventory) {
    if (std::optional<std::string> value = fieldOf(record, rules.matchField)) {
      record.inventoryRows = rowsMatching(*rules.inventory, *value);
    }
  }
  record.policy.reset();
  if (rules.judge && record.signatureVerified) record.policy = rules.judge(record.manifest);
  // Must stay last: outcomeOf reads the trust and policy set above.
  record.outcome = outcomeOf(record);
}

Summary summarize(const std::vector<CertificateRecord>& records, const BatchRules& rules) {
  auto opened = BatchIndex::open();
  if (std::holds_alternative<std::string>(opened)) {
    // Without its index the batch has its counts and exit status only.
    Summary summary;
    summary.total = static_cast<std::int64_t>(records.size());
    for (Outcome outcome : kAllOutcomes) {
      summary.counts.emplace_back(
          outcome, std::count_if(records.begin(), records.end(),
                                 [&](const CertificateRecord& r) { return r.outcome == outcome; }));
    }
    summary.exitCode = toInt(exitStatusOf(summary));
    return summary;
  }
  BatchIndex& index = *std::get<std::unique_ptr<BatchIndex>>(opened);
  // The position is the place in `records`, which is how the index's lists come out in input
  // order.
  for (std::size_t i = 0; i < records.size(); ++i) {
    index.add(static_cast<std::int64_t>(i), records[i], rules);
  }
  return index.summary(rules);
}

void mergeFlags(std::vector<CrossFlag>& flags, std::vector<CrossFlag> more) {
  for (CrossFlag& flag : more) {
    // Kind and value together identify a flag: the same value under another kind is a separate
    // flag.
    auto same = std::find_if(flags.begin(), flags.end(), [&](const CrossFlag& f) {
      return f.kind == flag.kind && f.value == flag.value;
    });
    if (same == flags.end()) {
      flags.push_back(std::move(flag));
      continue;
    }
    for (std::string& path : flag.paths) {
      if (std::find(same->paths.begin(), same->paths.end(), path) == same->paths.end()) {
        same->paths.push_back(std::move(path));
      }
    }
  }
}

// The gravest finding wins, whatever the numbers: one altered file among 500 passed gives
// kAltered. Inventory coverage is looked at only when no outcome stands in the way, so 9 rows
// covered out of 10 gives kInventoryNotCovered only if every counted certificate passed.
BatchExit exitStatusOf(const Summary& summary) {
  auto count = [&](Outcome outcome) {
    for (const auto& [o, n] : summary.counts) {
      if (o == outcome) return n;
    }
    // An outcome missing from the counts is taken as zero.
    return std::int64_t{0};
  };
  if (count(Outcome::kAltered) > 0) return BatchExit::kAltered;
  if (count(Outcome::kIndeterminate) + count(Outcome::kUnreadable) + count(Outcome::kError) +
          count(Outcome::kNeedsReview) >
      0) {
    return BatchExit::kIndeterminate;
  }
  if (count(Outcome::kSignerNotTrusted) > 0) return BatchExit::kSignerNotTrusted;
  if (count(Outcome::kNotAcceptable) > 0) return BatchExit::kNotAcceptable;
  if (summary.inventoryGiven && summary.inventoryRowsCovered < summary.inventoryRowsTotal) {
    return BatchExit::kInventoryNotCovered;
  }
  return BatchExit::kPassed;
}

std::string_view outcomeWords(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAltered:
      return "ALTERED";
    case Outcome::kError:
      return "ERROR";
    case Outcome::kUnreadable:
      return "UNREADABLE";
    case Outcome::kIndeterminate:
      return "INDETERMINATE";
    case Outcome::kNeedsReview:
      return "NEEDS REVIEW";
    case Outcome::kSignerNotTrusted:
      return "SIGNER NOT TRUSTED";
    case Outcome::kNotAcceptable:
      return "NOT ACCEPTABLE";
    case Outcome::kPassed:
      return "PASSED";
  }
  return "ERROR";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, so no static buffer is shared between threads.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace kv::audit
