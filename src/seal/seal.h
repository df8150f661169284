// Finding the seal (Subject attribute first, printed page as the fallback)
// and decoding its three parts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/crypto.h"
#include "seal/pdf_source.h"

namespace kv::seal {

inline constexpr std::string_view kSealPrefix = "KAVELORNE-SEAL-V1:";

enum class SealSource { kFromAttributes, kFromPrintedPage };

// The text the report prints after "Seal read from  : ".
std::string_view descriptionOf(SealSource source);

struct Seal {
  std::optional<std::string> manifestText;   // Base64 of the signed manifest bytes
  std::optional<std::string> signatureText;  // Base64 of the DER signature
  std::optional<std::string> publicKeyText;  // Base64 of the 64-byte key
  SealSource source = SealSource::kFromPrintedPage;
  // The signed manifest bytes, held in place of manifestText once that has
  // been let go (holdManifestAsBytes): the text was exactly their standard
  // Base64 encoding.
  std::optional<std::vector<std::uint8_t>> manifestBytes = std::nullopt;
};

// The Subject attribute when it is a well-formed seal; otherwise the blocks of
// the printed machine-readable page (all pages joined). Never fails: absent
// texts are reported by decodeSeal. Takes the Subject
// (PdfSource::takeSubject); reads pages only for the printed page.
Seal locateSeal(const PdfSource& document);

// The Subject text parsed as an attribute seal: the exact prefix, then one
// JSON object of strings. Absent for any defect, which sends the caller to
// the printed page.
std::optional<Seal> parseAttributeSeal(std::string_view subject);

struct DecodedSeal {
  std::vector<std::uint8_t> manifestBytes;  // exactly as decoded; what was signed (or moved
                                            // into the seal by holdManifestAsBytes)
  crypto::EcdsaSignature signature;
  std::array<std::uint8_t, 64> publicKey;   // X then Y, big-endian
  std::unique_ptr<crypto::P256Verifier> verifier;
};

// The fatal message (without "error: ") for the first part, in the order
// manifest, signature, public key, that is missing or unreadable.
struct DecodeFailure {
  std::string message;
};

std::variant<DecodedSeal, DecodeFailure> decodeSeal(const Seal& seal);

// When the seal's manifest text is exactly the standard Base64 encoding of
// the bytes it decoded to (the unused bits of a last group may make it
// another), moves those bytes from `decoded` into the seal in place of the
// text, which is let go: a quarter smaller, and never held beside the bytes
// while the manifest is read. Returns whether it did; otherwise nothing moves.
bool holdManifestAsBytes(Seal& seal, DecodedSeal& decoded);

}  // namespace kv::seal
