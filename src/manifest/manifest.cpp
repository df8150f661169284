/*
 * Turns manifest bytes into string fields, then decides from two of them whether the page text
 * check can go ahead. checkSchemaGates looks the schema version up with Manifest::find, reads it
 * with parseDecimal, and goes on to the canonicalisation name only for the supported version. An
 * empty optional means failure from the two parsers but success from the gates.
 */
#include "manifest/manifest.h"

#include <limits>

#include "outcome/shown.h"
#include "platform/json.h"

namespace kv::manifest {

using outcome::shown;

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value at
    // -922337203685477580, digit 8 passes and gives exactly kMin; for digit 9 the division
    // truncates to -922337203685477579, so the text is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Without a minus sign, 9223372036854775808 also accumulates to kMin, which has no positive
    // counterpart in 64 bits.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<Manifest> parseManifest(std::string_view manifestBytes) {
  std::optional<json::StringMembers> members = json::parseObjectOfStrings(manifestBytes);
  if (!members) return std::nullopt;
  return Manifest{std::move(*members)};
}

std::optional<outcome::NotPerformed> checkSchemaGates(const Manifest& manifest) {
  constexpr std::string_view kRebuild = "Use the verifier shipped with the build named above.";
  std::optional<std::string_view> stored = manifest.find(kSchemaVersion);
  // A missing field becomes empty text, which parseDecimal refuses, so absent, malformed and older
  // versions share the branch below. The number is compared, not the text: "+4" and "004" pass.
  std::optional<std::int64_t> version = parseDecimal(stored.value_or(""));
  if (!version || *version < kSupportedSchemaVersion) {
    return outcome::NotPerformed{
        "this record was issued under manifest schema " + shown(stored ? *stored : "unknown") +
            ", which carries no page binding that any tool can recompute",
        "It was produced by a build whose page-to-manifest binding was a digest of PDF\n"
        "bytes that never reached the delivered file. Re-issue it from a current build if\n"
        "it is to be relied on."};
  }
  if (*version > kSupportedSchemaVersion) {
    return outcome::NotPerformed{"this record was issued under manifest schema " +
                                     std::to_string(*version) + "; this verifier implements 4",
                                 std::string(kRebuild)};
  }

  std::string_view algorithm = manifest.find(kPageCanonAlgorithm).value_or("absent");
  if (algorithm != kSupportedCanonAlgorithm) {
    return outcome::NotPerformed{"the page text was canonicalised with '" + shown(algorithm) +
                                     "'; this verifier implements '" +
                                     std::string(kSupportedCanonAlgorithm) + "'",
                                 std::string(kRebuild)};
  }
  return std::nullopt;
}

}  // namespace kv::manifest
