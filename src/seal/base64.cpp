#include "seal/base64.h"

#include <array>

namespace kv::seal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (int& value : table) value = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kDecodeTable = makeDecodeTable();

}  // namespace

// A seal text that is not exactly Base64 is refused rather than repaired: the
// verifier reports what the document carries, so it never guesses at a line
// break, a missing pad or a URL-safe character.
//
// The unused low bits of a final "xx==" or "xxx=" group are not required to be
// zero. The signature covers the decoded bytes, not the text, so a text that
// differs only in those bits decodes to the same signed bytes and changes no
// check's outcome; requiring zero bits would refuse documents that other strict
// decoders accept.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  // Only the last one or two characters may be "="; any other "=" is not in
  // the alphabet below, which refuses "A===", "====" and "AB=C".
  const std::size_t dataLength = text.size() - padding;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(dataLength / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataLength; ++i) {
    const int value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    text.push_back(kAlphabet[(group >> 6) & 0x3F]);
    text.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    text.push_back('=');
  }
  return text;
}

std::size_t base64Length(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }

char base64Character(std::span<const std::uint8_t> bytes, std::size_t index) {
  const std::size_t first = index / 4 * 3;
  const std::size_t rest = bytes.size() - first;
  const std::size_t place = index % 4;
  if (place > rest) return '=';
  std::uint32_t group = std::uint32_t{bytes[first]} << 16;
  if (rest > 1) group |= std::uint32_t{bytes[first + 1]} << 8;
  if (rest > 2) group |= std::uint32_t{bytes[first + 2]};
  return kAlphabet[(group >> (18 - 6 * place)) & 0x3F];
}

bool isEncodingOf(std::string_view text, std::span<const std::uint8_t> bytes) {
  if (text.size() != base64Length(bytes.size())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != base64Character(bytes, i)) return false;
  }
  return true;
}

}  // namespace kv::seal
