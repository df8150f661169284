/*
 * Both checks pass straight through to the key and return its answer, one from the manifest's
 * bytes, the other from their SHA-256 digest.
 */
#include "crypto/signature_check.h"

namespace kv::crypto {

bool verifyManifestSignature(std::span<const std::uint8_t> manifestBytes,
                             const EcdsaSignature& signature, const P256Verifier& key) {
  return key.verify(manifestBytes, signature);
}

bool verifyManifestDigest(const Sha256Digest& manifestDigest, const EcdsaSignature& signature,
                          const P256Verifier& key) {
  return key.verifyDigest(manifestDigest, signature);
}

}  // namespace kv::crypto
