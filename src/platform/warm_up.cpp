#include "platform/warm_up.h"

#include <cstdint>
#include <span>

#include "platform/crypto.h"
#include "platform/pdf_open.h"
#include "platform/unicode.h"

namespace kv::platform {

void startLibraries() {
  pdf::startPdfLibrary();
  // Each binding starts its library on first use; these calls are those
  // first uses, on texts that take the paths through the library rather than
  // the ASCII shortcuts.
  static constexpr std::uint8_t kNothing[1] = {0};
  crypto::sha256(std::span<const std::uint8_t>(kNothing, 0));
  unicode::toNfc("e\xCC\x81");
  unicode::toNfkc("\xEF\xAC\x80");
  unicode::toUpperFull("\xC3\x9F");
  unicode::graphemeBoundaries("e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
}

}  // namespace kv::platform
