// CHECK 1: is the carried manifest, byte for byte, what the carried key signed?
#pragma once

#include <cstdint>
#include <span>

#include "platform/crypto.h"

namespace kv::crypto {

bool verifyManifestSignature(std::span<const std::uint8_t> manifestBytes,
                             const EcdsaSignature& signature, const P256Verifier& key);

// The same from the manifest's SHA-256 digest: the run hashes the manifest
// once, for this check and for the digest it reports.
bool verifyManifestDigest(const Sha256Digest& manifestDigest, const EcdsaSignature& signature,
                          const P256Verifier& key);

}  // namespace kv::crypto
