// The trust file over any bytes.
//
// Input: the trust file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "audit/trust.h"
#include "fuzz/audit_fuzz_support.h"
#include "fuzz/fuzz_support.h"

using kv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length is passed explicitly, so NUL bytes in the input stay part of the text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kv::audit::parseTrustFile(text);
  if (const auto* error = std::get_if<kv::audit::Error>(&parsed)) {
    kv::fuzz::requireSoundRefusal(*error, text);
    return 0;
  }
  const auto& entries = std::get<std::vector<kv::audit::TrustEntry>>(parsed);
  // A file that parses to no entries passes with nothing checked. When entries share a
  // fingerprint, the lookup below may return any of them: it has to find a match, not this very
  // entry. Lines count from 1.
  for (const kv::audit::TrustEntry& entry : entries) {
    require(kv::audit::isFingerprint(entry.fingerprint), "every entry is a fingerprint");
    require(!entry.label.empty(), "every entry has its label");
    require(entry.line >= 1 && entry.line <= kv::fuzz::lineCount(text), "an entry has its line");
    require(kv::audit::findTrusted(entries, entry.fingerprint) != nullptr,
            "an entry's own fingerprint is trusted");
  }
  return 0;
}
