#include "crypto/signature_check.h"

namespace kv::crypto {

bool verifyManifestSignature(std::span<const std::uint8_t> manifestBytes,
                             const EcdsaSignature& signature, const P256Verifier& key) {
  return key.verify(manifestBytes, signature);
}

void printSignatureFailure(report::Report& report) {
  report.empty();
  report.line("CHECK 1  SIGNATURE OVER THE MANIFEST");
  report.line("  RESULT        : DOES NOT VERIFY");
  report.line("                  The manifest carried on this document is not the manifest");
  report.line("                  signed by the key carried on it \u2014 either the manifest was");
  report.line("                  altered after signing, or the signature and the key do not");
  report.line("                  belong together.");
  report.empty();
  report.line("No further check is meaningful: every other check compares this document");
  report.line("against that manifest, and the manifest is not trustworthy.");
  report.empty();
  report.line("VERDICT: ALTERED. Do not rely on this document.");
}

void printSignaturePassed(report::Report& report) {
  report.line("CHECK 1  SIGNATURE OVER THE MANIFEST");
  report.line("  RESULT        : VERIFIES");
  report.line("  Establishes   : the manifest bytes on this document are byte-for-byte the");
  report.line("                  bytes signed by the public key on this document.");
  report.line("  Does not      : establish who signed them, or that anything described in");
  report.line("                  the manifest happened. See CHECK 3.");
}

}  // namespace kv::crypto
