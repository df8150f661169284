// The closing judgement of a run that reached a report, and the exit code it
// gives. Nothing but the verdict kind decides how a report ends.
#pragma once

#include <string>

#include "outcome/exit_code.h"
#include "outcome/findings.h"

namespace kv::outcome {

enum class VerdictKind {
  kAltered,                        // a failure, or the signature does not verify
  kIndeterminate,                  // this build could not check what the seal covers
  kSignerMismatch,                 // unaltered, signed by another key than the one expected
  kUnalteredSignerMatches,         // unaltered, signed by the key expected
  kUnalteredSignerNotEstablished,  // unaltered, no key was expected
};

// The verdict of a run whose checks all ran: the first row whose condition
// holds. Warnings never count.
// Why the page text check could not be performed: the run ends
// INDETERMINATE. Both are report text (outside values already shown());
// `detail` may span lines.
struct NotPerformed {
  std::string reason;
  std::string detail;
};

constexpr VerdictKind selectVerdict(const Findings& findings, bool signerMismatch,
                                    bool expectedFingerprintSupplied) {
  if (!findings.failures.empty()) return VerdictKind::kAltered;
  if (signerMismatch) return VerdictKind::kSignerMismatch;
  if (expectedFingerprintSupplied) return VerdictKind::kUnalteredSignerMatches;
  return VerdictKind::kUnalteredSignerNotEstablished;
}

constexpr ExitCode exitCodeOf(VerdictKind verdict) {
  switch (verdict) {
    case VerdictKind::kAltered:
      return ExitCode::kAltered;
    case VerdictKind::kIndeterminate:
      return ExitCode::kIndeterminate;
    case VerdictKind::kSignerMismatch:
      return ExitCode::kSignerMismatch;
    case VerdictKind::kUnalteredSignerMatches:
    case VerdictKind::kUnalteredSignerNotEstablished:
      break;
  }
  return ExitCode::kUnaltered;
}

}  // namespace kv::outcome
