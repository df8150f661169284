// Digest texts and the signing-key fingerprint, and how fingerprints compare.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace kv::crypto {

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view text);   // over the UTF-8 bytes
std::string hexOf(const Sha256Digest& digest);  // a digest already computed, the same way

// SHA-256 of the 64 raw key bytes as sixteen groups of four uppercase hex
// digits separated by single spaces (79 characters).
std::string fingerprintOfKey(std::span<const std::uint8_t, 64> publicKey);

// The comparison form of any fingerprint text: full Unicode upper-casing,
// then only the user-perceived characters that are a single scalar in 0-9,
// A-F, a-f or their fullwidth forms are kept, unchanged.
std::string normalizeFingerprint(std::string_view text);

// Equal normalised forms. No length check: two empty texts match.
bool fingerprintsMatch(std::string_view a, std::string_view b);

}  // namespace kv::crypto
