// CHECK 1: is the carried manifest, byte for byte, what the carried key signed?
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/crypto.h"
#include "report/report.h"

namespace kv::crypto {

bool verifyManifestSignature(std::span<const std::uint8_t> manifestBytes,
                             const EcdsaSignature& signature, const P256Verifier& key);

// The lines after the header when the signature does not verify, ending with
// the ALTERED verdict line.
void printSignatureFailure(report::Report& report);

// The passing block of the full report (six lines).
void printSignaturePassed(report::Report& report);

// The one-line form used by the early INDETERMINATE reports.
inline constexpr std::string_view kSignatureVerifiesLine =
    "CHECK 1  SIGNATURE OVER THE MANIFEST : VERIFIES";

}  // namespace kv::crypto
