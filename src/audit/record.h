// One certificate of a batch as the parent holds it once its worker is done,
// and the summary computed from all of them. Every output (terminal, JSON
// Lines, CSV, register, reports, HTML) is written from these records, never
// from a report's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ink/ink_check.h"
#include "platform/json_value.h"

namespace kv::audit {

// Where a file came from: the PATH argument it was found under (or "-" for a
// list on standard input) and its path relative to that argument, which is
// what shards are chosen by and what --reports names files after.
//
// A certificate read out of an archive has the path ARCHIVE!/NAME (NAME the
// entry's name as stored, the archive's path as given), which is only ever
// shown and hashed: `entry` says where its bytes are.
struct ArchiveEntryAddress {
  std::string archive;             // the archive file, as opened
  std::int64_t index = -1;         // its entry, 0-based in archive order; -1: the archive itself
  std::int64_t innerIndex = -1;    // the entry of the archive held in that entry; -1: none
  std::int64_t declaredSize = -1;  // what the entry's header declares; -1: nothing
  std::int64_t offset = -1;        // where its header starts, when it can be read from there
  std::int64_t innerOffset = -1;   // the same for the entry of the inner archive
  // Found while listing the archive (a limit met, a link, damage): the row's
  // error; nothing is verified.
  std::string problem;
  bool operator==(const ArchiveEntryAddress&) const = default;
};

struct Input {
  std::string path;          // as opened; bytes as found, may hold any byte but NUL
  std::string argument;      // the PATH argument it came from
  std::string relativePath;  // path below `argument`; the file name for a file argument
  std::optional<ArchiveEntryAddress> entry = std::nullopt;  // set for an archive's entry
};

enum class Trust {
  kNotAsked,    // no --trust and no --expect-fingerprint
  kTrusted,     // the document key's fingerprint is on the list
  kNotTrusted,  // "signer not trusted"
};

// One policy rule a certificate's signed values do not meet.
struct RuleNotMet {
  std::int64_t line = 0;  // line of the rule in the policy file
  std::string rule;       // the rule as written
  std::string field;
  std::optional<std::string> valueFound;  // absent when the field is absent
};

struct PolicyOutcome {
  bool met = true;
  std::vector<RuleNotMet> notMet;
};

// The outcome of one certificate in the batch, most serious first.
enum class Outcome {
  kAltered,           // kavelorne-verify exit 1, or a deterministic ink failure
  kError,             // the worker crashed or met a limit; nothing was verified
  kUnreadable,        // exit 3: not a PDF or no readable seal
  kIndeterminate,     // exit 4
  kNeedsReview,       // genuine, but OCR reads something else on a page
  kSignerNotTrusted,  // genuine, but the key is on no trust line (or not the one expected)
  kNotAcceptable,     // genuine and trusted, but the policy is not met
  kPassed,            // exit 0, trusted when trust was asked, policy met when one was given
};

// A finding of the verification (its failures, then its warnings), as the
// HTML page lists them. Code and text are the verifier's.
struct VerificationFinding {
  bool failure = false;  // a failure; otherwise a warning
  std::string code;
  std::string text;
};

// What a record was made under: the build that verified it, the trust list
// and policy it was judged with and the ink check it ran. A merge of shards
// mixes only records made alike, unless asked to mix others.
struct MadeUnder {
  std::string buildId;
  std::string trustDigest;   // empty when no trust was asked
  std::string policyDigest;  // empty without a policy
  std::string ink;           // "off", "deterministic" or "ocr"

  bool operator==(const MadeUnder&) const = default;
};

struct CertificateRecord {
  Input input;
  // The file's place in the input order of the whole batch, before --shard
  // kept a part of it: what a merge of shards orders its records by.
  std::optional<std::int64_t> position;
  std::optional<MadeUnder> madeUnder;     // absent in records from before it was kept
  std::optional<std::string> fileSha256;  // hex digest of the file's bytes, once it was read
  std::optional<std::int64_t> fileSize;

  // Set when the worker died or met a limit, e.g. "exceeded the time limit of
  // 60 s"; then there is no verification and no exit code.
  std::optional<std::string> workerError;

  std::optional<int> exitCode;             // what kavelorne-verify exits with for this file
  std::optional<std::string> verdictCode;  // e.g. "altered"; absent without a verdict
  // The VERDICT line after "VERDICT: ", e.g. "ALTERED."; absent without a verdict.
  std::optional<std::string> verdictHeadline;
  std::optional<std::string> fatalMessage;  // without "error: "; only when the run ended fatally
  // Empty for a record taken from the register: see `verification`.
  std::vector<VerificationFinding> findings;
  // The single-file JSON rendering, in full, carried to the JSON outputs and
  // the register; nothing reads it (the fields here are decoded from it once).
  // A record taken from the register holds it verbatim, as the text it was
  // stored as, and its findings are read from that by the one output that
  // shows them.
  json::Value verification;
  // The same as the worker wrote it (json::write of `verification`, byte for
  // byte), copied into the JSON Lines rather than written again; empty when
  // there is none, as for a record taken from the register.
  std::string verificationText;
  std::string reportText;  // byte for byte what kavelorne-verify prints on stdout
  std::string errorText;   // and on stderr

  std::optional<std::string> fingerprint;  // the document key's fingerprint, once the seal decoded
  bool signatureVerified = false;          // CHECK 1 verified: only then are manifest values used
  std::vector<std::pair<std::string, std::string>> manifest;  // signed fields, document order
  std::optional<std::string> manifestSha256;

  Trust trust = Trust::kNotAsked;
  std::string trustLabel;  // the trust file's label; empty unless trusted
  // Why the key's validity on the trust file decided as it did, e.g. "signed
  // 2026-07-03, after the key's signed-until 2026-06-30"; empty when the key
  // is on no entry or its entry has no validity.
  std::string trustReason;

  std::vector<std::int64_t> inventoryRows;  // 1-based data rows of the inventory this matches
  std::optional<PolicyOutcome> policy;      // absent without --policy or when not judged
  std::optional<ink::InkResult> ink;        // the ink check's result, with --ink
  bool fromRegister = false;                // taken from an earlier run, not verified again

  Outcome outcome = Outcome::kError;
};

// Flags raised across certificates of the batch (and of earlier batches in
// the register).
struct CrossFlag {
  enum class Kind {
    kCertificateIdReused,  // one certificateId, different manifest digests
    kSameContent,          // one file content under several paths
    kSameMatchedValue,     // one inventory match value on several certificates
  };
  Kind kind;
  std::string value;               // the certificateId, digest or matched value
  std::vector<std::string> paths;  // the files concerned
};

struct InventoryRow {
  std::int64_t row = 0;            // 1-based data row (the header is row 0)
  std::string value;               // the cell matched on
  std::vector<std::string> paths;  // certificates whose signed value equals it
  bool covered = false;            // matched by a certificate whose outcome is kPassed
};

struct Summary {
  std::int64_t total = 0;
  std::vector<std::pair<Outcome, std::int64_t>> counts;  // every outcome, most serious first
  bool inventoryGiven = false;
  std::string matchField, matchColumn;
  std::vector<InventoryRow> rowsWithoutCertificate;
  std::vector<InventoryRow> rowsWithoutPassingCertificate;  // matched, but none passes
  std::vector<InventoryRow> rowsWithSeveralCertificates;
  std::vector<std::string>
      certificatesWithoutRow;  // paths of verified certificates matching no row
  std::int64_t inventoryRowsCovered = 0, inventoryRowsTotal = 0;
  std::vector<std::string> notAcceptable;  // "genuine but not acceptable": paths
  std::vector<CrossFlag> flags;
  int exitCode = 0;  // the batch's exit status
  // The register's chain head after this run's last link, printed as the
  // run's receipt; absent without --register (or when the link failed).
  std::optional<std::string> registerHead;
};

}  // namespace kv::audit
