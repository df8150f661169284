/*
 * Escapes outside text for display and cuts a path down to its last component. shown walks the
 * text one UTF-8 sequence at a time: sequenceLength measures and decodes it, and appendEscaped
 * writes whatever must not pass through.
 */
#include "outcome/shown.h"

namespace kv::outcome {
namespace {

void appendEscaped(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when the byte there
// does not begin one (overlong forms, surrogates and values above U+10FFFF
// are not well formed).
std::size_t sequenceLength(std::string_view s, std::size_t i, char32_t& scalar) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    scalar = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, scalar = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, scalar = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (b & 0x3F);
  }
  // The minimum catches overlong three- and four-byte forms that the lead byte ranges let through:
  // E0 80 80 decodes to 0, below 0x800.
  if (scalar < min || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string shown(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    char32_t scalar = 0;
    const std::size_t len = sequenceLength(value, i, scalar);
    if (len == 0) {
      appendEscaped(out, static_cast<unsigned char>(value[i]));
      // Only one byte is skipped, so the next is judged afresh: E2 82 41 becomes "\xE2\x82A",
      // keeping the A.
      ++i;
      continue;
    }
    const bool c0 = scalar < 0x20 && scalar != '\t' && scalar != '\n';
    if (c0 || scalar == 0x7F || (scalar >= 0x80 && scalar <= 0x9F)) {
      // Writes the scalar, not its bytes: C2 9B (U+009B) gives "\x9B", the same text as a stray 9B
      // byte.
      appendEscaped(out, static_cast<unsigned>(scalar));
    } else {
      out.append(value.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string fileNameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone, so "/a/b/" gives "b", while "/" stays whole.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace kv::outcome
