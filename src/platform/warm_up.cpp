#include "platform/warm_up.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/archive.h"
#include "platform/crypto.h"
#include "platform/pdf_open.h"
#include "platform/unicode.h"

namespace kv::platform {

void startLibraries() {
  pdf::startPdfLibrary();
  archive::startArchiveLibrary();
  // Each binding starts its library on first use; these calls are those
  // first uses, on texts that take the paths through the library rather than
  // the ASCII shortcuts.
  static constexpr std::uint8_t kNothing[1] = {0};
  crypto::sha256(std::span<const std::uint8_t>(kNothing, 0));
  // A key import and a verification, so that the methods they look up are
  // found once here rather than in every worker. The key is the curve's
  // base point, a valid public key that no one signs with; the signature is
  // the smallest well-formed one and does not verify.
  static constexpr std::uint8_t kBasePoint[64] = {
      0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63,
      0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1,
      0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96, 0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F,
      0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57,
      0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
  static constexpr std::uint8_t kSignature[8] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  const std::unique_ptr<crypto::P256Verifier> key = crypto::importP256RawKey(kBasePoint);
  const std::optional<crypto::EcdsaSignature> signature = crypto::parseDerSignature(kSignature);
  if (key && signature) (void)key->verify(std::span<const std::uint8_t>(kNothing, 0), *signature);
  unicode::toNfc("e\xCC\x81");
  unicode::toNfkc("\xEF\xAC\x80");
  unicode::toUpperFull("\xC3\x9F");
  unicode::graphemeBoundaries("e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
}

}  // namespace kv::platform
