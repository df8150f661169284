#include "crypto/signing_key.h"

#include "crypto/digest.h"

namespace kv::crypto {

SigningKeyState checkRecordedFingerprint(std::span<const std::uint8_t, 64> publicKey,
                                         const manifest::Manifest& manifest,
                                         report::Findings& findings) {
  SigningKeyState state;
  state.documentFingerprint = fingerprintOfKey(publicKey);
  state.recordedFingerprint =
      std::string(manifest.find(manifest::kSigningKeyFingerprint).value_or("absent"));
  state.consistent = fingerprintsMatch(state.recordedFingerprint, state.documentFingerprint);
  state.reconciledText = "NOT ATTEMPTED \u2014 no --expect-fingerprint was given";
  if (!state.consistent) {
    findings.failures.push_back(
        "the manifest names signing key " + report::shown(state.recordedFingerprint) +
        " but this document carries key " + state.documentFingerprint +
        ". A genuine certificate cannot say one and carry the other; the usual cause is a record "
        "re-signed with a different key while the original fingerprint was left in place.");
  }
  return state;
}

void compareExpectedFingerprint(SigningKeyState& state,
                                const std::optional<std::string>& expected) {
  state.reconciledText = "NOT ATTEMPTED \u2014 no --expect-fingerprint was given";
  state.signerMismatch = false;
  if (!expected) return;
  if (fingerprintsMatch(*expected, state.documentFingerprint)) {
    state.reconciledText = "MATCHES the fingerprint you supplied";
  } else {
    state.reconciledText =
        "DOES NOT MATCH the fingerprint you supplied (" + report::shown(*expected) + ")";
    state.signerMismatch = true;
  }
}

void printSigningKeyBlock(report::Report& report, const SigningKeyState& state,
                          const manifest::Manifest& manifest) {
  report.line("CHECK 3  THE SIGNING KEY");
  report.line("  on this document        : " + state.documentFingerprint);
  report.line("  recorded in the manifest: " + report::shown(state.recordedFingerprint));
  report.line(std::string("  RESULT        : ") +
              (state.consistent ? "CONSISTENT" : "CONTRADICTED"));
  report.line("  key backing   : " +
              report::shown(manifest.find(manifest::kSigningKeyBacking).value_or("unknown")));
  report.line("  RECONCILED    : " + state.reconciledText);
  report.line("  Establishes   : nothing about authorship on its own. This key was read from");
  report.line("                  inside the document being checked, so the document vouches");
  report.line("                  for itself. Anyone can generate a P-256 key and sign any");
  report.line("                  manifest with it; the result passes CHECK 1.");
  report.line("  To reconcile  : compare the fingerprint above against the one shown in");
  report.line("                  Kavelorne Dravo > Settings > Wipe & Identity on the");
  report.line("                  installation said to have produced this certificate, or");
  report.line("                  against a certificate from that installation already known");
  report.line("                  to be genuine, and pass it with --expect-fingerprint.");
}

void printManifestDigestBlock(report::Report& report,
                              std::span<const std::uint8_t> manifestBytes) {
  report.line("MANIFEST DIGEST : " + sha256Hex(manifestBytes));
  report.line("                  SHA-256 of the signed bytes as carried. Reproduce with");
  report.line("                  base64 -d < manifest.b64 | shasum -a 256.");
}

}  // namespace kv::crypto
