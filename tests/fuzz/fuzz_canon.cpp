// canon-1 and fingerprint normalisation over any text.
//
// Input: the text. When it holds a 0x1E byte, the parts before and after it
// are also compared with each other as fingerprints.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/digest.h"
#include "fuzz/fuzz_support.h"
#include "page/canon.h"
#include "platform/unicode.h"

namespace {

using kv::fuzz::require;

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isKeptHexDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26');
}

void checkCanon(std::string_view text) {
  const std::string canonical = kv::page::canonicalisePageText(text);
  // Well-formed, and none of the scalars canon-1 removes is left.
  require(kv::unicode::toUtf8(kv::unicode::toScalars(canonical)) == canonical,
          "canon-1 text is well-formed UTF-8");
  for (char32_t scalar : kv::unicode::toScalars(canonical)) {
    require(!kv::unicode::isWhiteSpace(scalar), "canon-1 text holds no White_Space scalar");
    require(!kv::unicode::isControlOrFormat(scalar), "canon-1 text holds no Cc or Cf scalar");
  }
  // The rule read scalar by scalar over the NFKC form, with no shortcut.
  std::u32string kept;
  for (char32_t scalar : kv::unicode::toScalars(kv::unicode::toNfkc(text))) {
    if (!kv::unicode::isWhiteSpace(scalar) && !kv::unicode::isControlOrFormat(scalar)) {
      kept += scalar;
    }
  }
  require(canonical == kv::unicode::toUtf8(kept), "canon-1 is the rule read scalar by scalar");
  if (isAscii(text)) {
    // NFKC leaves ASCII alone; the ASCII White_Space, Cc and Cf characters
    // are exactly the bytes up to SPACE and DEL.
    std::string plain;
    for (char c : text) {
      if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) plain += c;
    }
    require(canonical == plain, "canon-1 of ASCII drops the controls and spaces");
  }
}

void checkFingerprint(std::string_view text) {
  const std::string normal = kv::crypto::normalizeFingerprint(text);
  for (char32_t scalar : kv::unicode::toScalars(normal)) {
    require(isKeptHexDigit(scalar), "a normalised fingerprint holds upper-case hex digits only");
  }
  require(kv::crypto::normalizeFingerprint(normal) == normal, "normalising twice changes nothing");
  require(kv::crypto::fingerprintsMatch(text, text), "a fingerprint matches itself");
  require(kv::crypto::fingerprintsMatch(text, normal), "a fingerprint matches its normal form");
  if (isAscii(text)) {
    std::string plain;
    for (char c : text) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) plain += c;
    }
    require(normal == plain, "an ASCII fingerprint keeps its hex digits, upper-cased");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkCanon(text);
  checkFingerprint(text);
  const std::size_t cut = text.find(kv::fuzz::kPartSeparator);
  if (cut != std::string_view::npos) {
    const std::string_view a = text.substr(0, cut);
    const std::string_view b = text.substr(cut + 1);
    require(kv::crypto::fingerprintsMatch(a, b) == kv::crypto::fingerprintsMatch(b, a),
            "fingerprint comparison is symmetric");
    require(kv::crypto::fingerprintsMatch(a, b) ==
                (kv::crypto::normalizeFingerprint(a) == kv::crypto::normalizeFingerprint(b)),
            "fingerprints match exactly when their normal forms are equal");
  }
  return 0;
}
