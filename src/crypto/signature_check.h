// CHECK 1: is the carried manifest, byte for byte, what the carried key signed?
#pragma once

#include <cstdint>
#include <span>

#include "platform/crypto.h"

namespace kv::crypto {

bool verifyManifestSignature(std::span<const std::uint8_t> manifestBytes,
                             const EcdsaSignature& signature, const P256Verifier& key);

}  // namespace kv::crypto
