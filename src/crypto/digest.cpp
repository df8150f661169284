#include "crypto/digest.h"

#include "platform/crypto.h"
#include "platform/unicode.h"

namespace kv::crypto {
namespace {

std::string hexOf(const Sha256Digest& digest, const char* digits) {
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// ASCII and fullwidth hexadecimal digits. The fullwidth forms are kept (and
// kept fullwidth) so that a fingerprint typed with them is visibly different
// from the computed one instead of silently folded onto it.
bool isHexDigitScalar(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
         (c >= U'\uFF41' && c <= U'\uFF46');
}

}  // namespace

std::string hexOf(const Sha256Digest& digest) { return hexOf(digest, kLowerDigits); }

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  return hexOf(sha256(bytes), kLowerDigits);
}

std::string sha256Hex(std::string_view text) {
  return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

std::string fingerprintOfKey(std::span<const std::uint8_t, 64> publicKey) {
  const std::string digits = hexOf(sha256(publicKey), kUpperDigits);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 4 - 1);
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    if (i > 0) grouped.push_back(' ');
    grouped.append(digits, i, 4);
  }
  return grouped;
}

// Spacing, separators and case are what people change when they copy a
// fingerprint; anything else is kept so that it makes the comparison fail.
// The unit is the user-perceived character, so a digit carrying a combining
// mark is not quietly read as the bare digit.
std::string normalizeFingerprint(std::string_view text) {
  const std::string upper = unicode::toUpperFull(text);
  const std::string_view view(upper);
  const std::vector<std::size_t> boundaries = unicode::graphemeBoundaries(view);
  std::string kept;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view cluster = view.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    const std::u32string scalars = unicode::toScalars(cluster);
    if (scalars.size() == 1 && isHexDigitScalar(scalars[0])) kept.append(cluster);
  }
  return kept;
}

bool fingerprintsMatch(std::string_view a, std::string_view b) {
  return normalizeFingerprint(a) == normalizeFingerprint(b);
}

}  // namespace kv::crypto
