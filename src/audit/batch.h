// What the parent works out from the records: each record's trust, inventory
// rows, policy outcome and outcome; then the summary, the flags across
// certificates and the batch's exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/exit_status.h"
#include "audit/inventory.h"
#include "audit/record.h"
#include "audit/trust.h"

namespace kv::audit {

using SignedFields = std::vector<std::pair<std::string, std::string>>;

struct BatchRules {
  // With a trust file or --expect-fingerprint, the keys trusted: then a key
  // on no entry is not trusted. Absent when no trust was asked.
  std::optional<std::vector<TrustEntry>> trust;
  // With a register: when it first had a file's bytes, for revoked keys.
  std::optional<Witness> witness;
  std::optional<Inventory> inventory;
  std::string matchField = "driveSerial";
  // The policy, when one was given: judges the signed fields of a certificate
  // whose signature verified.
  std::function<PolicyOutcome(const SignedFields&)> judge;
};

// Fills trust, trustLabel, inventoryRows, policy and outcome from the
// worker-side fields. Manifest values count only when the signature
// verified: an altered certificate's values still match its row (so the row
// shows the certificate that does not pass), but never cover it.
void completeRecord(CertificateRecord& record, const BatchRules& rules);

// The outcome ladder, from the worker-side fields and trust and policy: a
// worker error; then kavelorne-verify's exit (1 altered, 3 unreadable, 4
// indeterminate, any other but 0 and 5 an error); then an ink failure
// (altered) and an ink review or an ink check that could not run (needs
// review); then the signer not trusted (exit 5 or not on the list); then the
// policy not met; else passed.
Outcome outcomeOf(const CertificateRecord& record);

// The summary of `records` (in input order); `exitCode` per the exit status
// table. Paths in the lists are input paths, in input order; flags come by
// kind (certificateId reused, same content, same matched value), each kind
// in byte order of its values. A batch computes the same through its
// BatchIndex, record by record.
Summary summarize(const std::vector<CertificateRecord>& records, const BatchRules& rules);

// Adds `more` (e.g. the register's flags against earlier runs) to `flags`:
// a flag of a kind and value already there gains the paths it lacks, in
// order; any other is appended.
void mergeFlags(std::vector<CrossFlag>& flags, std::vector<CrossFlag> more);

// The exit status alone, from outcomes and coverage.
BatchExit exitStatusOf(const Summary& summary);

// The outcome's words on the terminal: "PASSED", "SIGNER NOT TRUSTED", ...
std::string_view outcomeWords(Outcome outcome);

// Now, in UTC, as "2026-12-18T21:40:07Z": the form of BatchInfo::startedAt
// and of the register's times.
std::string utcNow();

}  // namespace kv::audit
