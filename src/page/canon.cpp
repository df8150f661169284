#include "page/canon.h"

#include <cstddef>
#include <cstdint>

#include "platform/unicode.h"

namespace kv::page {
namespace {

// Length of the UTF-8 sequence that `lead` starts, and its scalar value. The
// normaliser hands out well-formed UTF-8; a byte that does not fit reads as
// one U+FFFD, the same reading the Unicode services give it.
struct Scalar {
  char32_t value;
  std::size_t length;
};

Scalar decodeAt(std::string_view text, std::size_t i) {
  constexpr Scalar kReplacement{0xFFFD, 1};
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return kReplacement;
  }
  if (text.size() - i < length) return kReplacement;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

}  // namespace

std::string canonicalisePageText(std::string_view text) {
  const std::string normalised = unicode::toNfkc(text);
  std::string canonical;
  canonical.reserve(normalised.size());
  for (std::size_t i = 0; i < normalised.size();) {
    // Visible ASCII, most of any page, is kept as it is, a run at a time.
    std::size_t run = i;
    while (run < normalised.size() && normalised[run] > ' ' && normalised[run] < 0x7F) ++run;
    if (run > i) {
      canonical.append(normalised, i, run - i);
      i = run;
      continue;
    }
    const Scalar scalar = decodeAt(normalised, i);
    if (!unicode::isWhiteSpace(scalar.value) && !unicode::isControlOrFormat(scalar.value)) {
      if (scalar.value == 0xFFFD && scalar.length == 1) {
        canonical += "\xEF\xBF\xBD";
      } else {
        canonical.append(normalised, i, scalar.length);
      }
    }
    i += scalar.length;
  }
  return canonical;
}

std::optional<std::string> declaredPageText(const seal::PdfSource& document, std::int64_t n) {
  if (n <= 0) return std::nullopt;
  if (document.pageCount() < n) return std::nullopt;
  std::string joined;
  for (std::int64_t index = 0; index < n; ++index) {
    std::optional<std::string> text = document.pageText(index);
    if (!text) return std::nullopt;
    joined += *text;
    joined += '\n';
  }
  std::string canonical = canonicalisePageText(joined);
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

}  // namespace kv::page
