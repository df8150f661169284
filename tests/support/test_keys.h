// Fixed P-256 test keys and signing, so fixtures are reproducible code.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::testing {

enum class TestKey { kIssuer, kOther };

// The 64-byte raw public key (X then Y) of a test key.
std::array<std::uint8_t, 64> publicKeyOf(TestKey key);

// A DER ECDSA P-256 / SHA-256 signature over `message`.
std::vector<std::uint8_t> signDer(TestKey key, std::string_view message);

}  // namespace kv::testing
