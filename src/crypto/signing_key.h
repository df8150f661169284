// CHECK 3: the carried signing key against the fingerprint recorded in the
// manifest and against the one the user expects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "manifest/manifest.h"
#include "report/findings.h"
#include "report/report.h"

namespace kv::crypto {

struct SigningKeyState {
  std::string documentFingerprint;  // fingerprintOfKey of the carried key
  std::string recordedFingerprint;  // as stored, or "absent"
  bool consistent = false;
  std::string reconciledText;       // set by compareExpectedFingerprint
  bool signerMismatch = false;
};

// Computes the fingerprints and appends the contradiction failure when the
// manifest names a different key than the document carries.
SigningKeyState checkRecordedFingerprint(std::span<const std::uint8_t, 64> publicKey,
                                         const manifest::Manifest& manifest,
                                         report::Findings& findings);

// Sets the reconciled text and signerMismatch. `expected` is the value of
// --expect-fingerprint exactly as typed, or absent. Records no finding.
void compareExpectedFingerprint(SigningKeyState& state,
                                const std::optional<std::string>& expected);

void printSigningKeyBlock(report::Report& report, const SigningKeyState& state,
                          const manifest::Manifest& manifest);
void printManifestDigestBlock(report::Report& report, std::span<const std::uint8_t> manifestBytes);

}  // namespace kv::crypto
