// CHECK 3: the carried signing key against the fingerprint recorded in the
// manifest and against the one the user expects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "manifest/manifest.h"
#include "outcome/findings.h"

namespace kv::crypto {

enum class Reconciliation {
  kNotAttempted,  // no fingerprint was expected
  kMatches,
  kDoesNotMatch,
};

struct SigningKeyState {
  std::string documentFingerprint;                 // fingerprintOfKey of the carried key
  std::optional<std::string> recordedFingerprint;  // as stored; absent when not recorded
  bool consistent = false;                         // recorded and carried keys agree
  std::optional<std::string> keyBacking;           // as stored; absent when not recorded
  std::optional<std::string> expectedFingerprint;  // as typed, set by compareExpectedFingerprint
  Reconciliation reconciliation = Reconciliation::kNotAttempted;

  bool signerMismatch() const { return reconciliation == Reconciliation::kDoesNotMatch; }
};

// Computes the fingerprints and appends the contradiction failure when the
// manifest names a different key than the document carries.
SigningKeyState checkRecordedFingerprint(std::span<const std::uint8_t, 64> publicKey,
                                         const manifest::Manifest& manifest,
                                         outcome::Findings& findings);

// Sets the reconciliation. `expected` is the value of --expect-fingerprint
// exactly as typed, or absent. Records no finding: a different signer is a
// verdict of its own, not an alteration.
void compareExpectedFingerprint(SigningKeyState& state, const std::optional<std::string>& expected);

}  // namespace kv::crypto
