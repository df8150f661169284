// SHA-256 and ECDSA P-256 verification, in plain types. Implemented over
// OpenSSL libcrypto; nothing here includes an OpenSSL header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv::crypto {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// FIPS 180-4 SHA-256 of `data`. Throws std::bad_alloc when the library cannot
// compute it (out of memory, no working provider): never a made-up digest.
Sha256Digest sha256(std::span<const std::uint8_t> data);

// A DER Ecdsa-Sig-Value (SEQUENCE { r INTEGER, s INTEGER }) that has passed
// strict parsing. Only parseDerSignature makes one.
class EcdsaSignature {
 public:
  std::span<const std::uint8_t> der() const { return der_; }

 private:
  friend std::optional<EcdsaSignature> parseDerSignature(std::span<const std::uint8_t>);
  explicit EcdsaSignature(Bytes der) : der_(std::move(der)) {}
  Bytes der_;
};

// Strict DER: absent for BER forms (indefinite or long-form-when-short
// lengths, non-minimal integers), negative integers, trailing bytes, wrong
// lengths, and anything that does not re-encode to exactly the same bytes.
// r and s out of range are left to verification, which refuses them.
std::optional<EcdsaSignature> parseDerSignature(std::span<const std::uint8_t> der);

// An ECDSA P-256 / SHA-256 verification key. Built only by
// importP256RawKey, so a half-built or off-curve key cannot exist.
class P256Verifier {
 public:
  virtual ~P256Verifier() = default;
  // True exactly when `signature` is a valid ECDSA P-256 signature over the
  // SHA-256 digest of `message`. r or s outside 1..n-1 never verify.
  virtual bool verify(std::span<const std::uint8_t> message,
                      const EcdsaSignature& signature) const = 0;
  // The same over the SHA-256 digest of the message, computed once by a
  // caller that needs the digest too.
  virtual bool verifyDigest(const Sha256Digest& digest, const EcdsaSignature& signature) const = 0;
};

// `raw` must be exactly 64 bytes, X then Y big-endian, naming a point on
// P-256 (not the point at infinity). Absent otherwise.
std::unique_ptr<P256Verifier> importP256RawKey(std::span<const std::uint8_t> raw);

}  // namespace kv::crypto
