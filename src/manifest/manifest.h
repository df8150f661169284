// The signed manifest: a JSON object whose values are all strings, and the
// gates that decide whether this build can check what it covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome/verdict.h"

namespace kv::manifest {

// Field names the verifier reads. Every other field is carried and listed.
inline constexpr std::string_view kSchemaVersion = "schemaVersion";
inline constexpr std::string_view kPageCanonAlgorithm = "pageCanonAlgorithm";
inline constexpr std::string_view kToolName = "toolName";
inline constexpr std::string_view kToolVersion = "toolVersion";
inline constexpr std::string_view kToolBuild = "toolBuild";
inline constexpr std::string_view kSigningKeyFingerprint = "signingKeyFingerprint";
inline constexpr std::string_view kSigningKeyBacking = "signingKeyBacking";
inline constexpr std::string_view kHumanPageCount = "humanPageCount";
inline constexpr std::string_view kDocumentPageCount = "documentPageCount";
inline constexpr std::string_view kPageCanonicalText = "pageCanonicalText";
inline constexpr std::string_view kPageCanonicalSha256 = "pageCanonicalSHA256";

inline constexpr std::int64_t kSupportedSchemaVersion = 4;
inline constexpr std::string_view kSupportedCanonAlgorithm = "canon-1";

// Keys are unique (the reader refuses a repeated member) and kept in document
// order; lookups match keys exactly, with no folding or trimming.
struct Manifest {
  std::vector<std::pair<std::string, std::string>> fields;

  // The value stored under `key`, or absent.
  std::optional<std::string_view> find(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return std::string_view(v);
    }
    return std::nullopt;
  }
};

// Decimal integer as manifests write them: an optional single "+" or "-",
// then one or more ASCII digits and nothing else, within the signed 64-bit
// range. Absent for anything else, the empty text included.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// The verified manifest bytes read as a JSON object of strings; absent when
// they are anything else (the run then ends INDETERMINATE).
std::optional<Manifest> parseManifest(std::string_view manifestBytes);

// Both gates: schema version 4 and canonicalisation "canon-1". Absent when
// the run goes on; otherwise why the page text check cannot be performed,
// with outside values in the reason shown().
std::optional<outcome::NotPerformed> checkSchemaGates(const Manifest& manifest);

}  // namespace kv::manifest
