// Where finished records go. Every output of a batch (terminal, JSON Lines,
// CSV, register, per-file reports, HTML) is a Sink: it is told about the
// batch once, then receives each record as its worker finishes (completion
// order, not input order), then the summary computed from all of them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/record.h"

namespace kv::audit {

// What a batch was run with, for outputs that describe the run (the register
// keeps one row per run; the HTML page and JSON Lines print it).
struct BatchInfo {
  std::string startedAt;  // UTC, ISO 8601 with seconds: "2026-12-18T21:40:07Z"
  // Identifies the verifier code: version and a digest of the executable, so
  // a result kept from another build is never taken for this build's.
  std::string buildId;
  std::vector<std::string> arguments;  // the command line, without the program name

  // The trust list, in file order then --expect-fingerprint order; labels
  // are empty for --expect-fingerprint entries. `trustDigest` is the SHA-256
  // of the normalised list (fingerprint, label), empty when no trust was asked.
  std::vector<std::pair<std::string, std::string>> trust;  // (fingerprint as written, label)
  std::optional<std::string> trustFilePath;
  std::string trustDigest;

  std::optional<std::string> inventoryPath;
  std::string matchField = "driveSerial";  // manifest field
  std::string matchColumn = "serial";      // inventory column

  enum class Ink { kOff, kDeterministic, kOcr };
  Ink ink = Ink::kOff;
  std::optional<std::string> policyPath;
  std::string policyDigest;  // SHA-256 of the policy file's bytes; empty without one

  std::optional<std::pair<int, int>> shard;  // (K, N), 1 <= K <= N
  std::int64_t total = 0;                    // files in this batch (after sharding)
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin(const BatchInfo&) {}
  virtual void record(const CertificateRecord& record) = 0;
  virtual void finish(const Summary&) {}
  // A write that failed after the output was opened (a full disk), as a
  // message for "error: ..." that names the output; absent while all is
  // well. The batch asks before each sink finishes and then exits 8.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

// Results of earlier runs (the register), asked before a file is sent to a
// worker. A record returned is used in place of verifying the file again: its
// worker-side fields (verification, report, fingerprint, manifest) are kept,
// and trust, inventory, policy and outcome are worked out again by this run.
class EarlierResults {
 public:
  virtual ~EarlierResults() = default;
  // Absent when the file must be verified (not seen, other content, other
  // build or trust list, or --recheck).
  virtual std::optional<CertificateRecord> find(const Input& input) = 0;
};

}  // namespace kv::audit
