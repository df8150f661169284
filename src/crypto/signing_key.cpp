/*
 * Compares the fingerprint of the carried key with the one in the manifest, then with the one the
 * user expects. checkRecordedFingerprint builds the state and must run first, since
 * compareExpectedFingerprint reads documentFingerprint from it.
 */
#include "crypto/signing_key.h"

#include "crypto/digest.h"
#include "outcome/shown.h"

namespace kv::crypto {

SigningKeyState checkRecordedFingerprint(std::span<const std::uint8_t, 64> publicKey,
                                         const manifest::Manifest& manifest,
                                         outcome::Findings& findings) {
  SigningKeyState state;
  state.documentFingerprint = fingerprintOfKey(publicKey);
  if (auto recorded = manifest.find(manifest::kSigningKeyFingerprint)) {
    state.recordedFingerprint = std::string(*recorded);
  }
  if (auto backing = manifest.find(manifest::kSigningKeyBacking)) {
    state.keyBacking = std::string(*backing);
  }
  // An absent fingerprint is compared as the word the report prints for it,
  // which can never match a computed one.
  const std::string recordedText = state.recordedFingerprint.value_or("absent");
  // Matching keeps hexadecimal digits only, so "absent" shrinks to "ABE", three digits against the
  // 64 of a computed fingerprint.
  state.consistent = fingerprintsMatch(recordedText, state.documentFingerprint);
  if (!state.consistent) {
    findings.fail(
        outcome::FindingCode::kFingerprintContradicted,
        "the manifest names signing key " + outcome::shown(recordedText) +
            " but this document carries key " + state.documentFingerprint +
            ". A genuine certificate cannot say one and carry the other; the usual cause is a "
            "record re-signed with a different key while the original fingerprint was left in "
            "place.");
  }
  return state;
}

void compareExpectedFingerprint(SigningKeyState& state,
                                const std::optional<std::string>& expected) {
  state.expectedFingerprint = expected;
  state.reconciliation = Reconciliation::kNotAttempted;
  // Only a missing value skips the comparison; an empty string is compared and, having no digits,
  // does not match a computed fingerprint.
  if (!expected) return;
  state.reconciliation = fingerprintsMatch(*expected, state.documentFingerprint)
                             ? Reconciliation::kMatches
                             : Reconciliation::kDoesNotMatch;
}

}  // namespace kv::crypto
