// The signed manifest: a JSON object whose values are all strings, and the
// gates that decide whether this build can check what it covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "report/report.h"
#include "run/exit_code.h"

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

// What the report header needs from the run.
struct HeaderInputs {
  std::string fileName;        // already shown()
  std::int64_t pageCount = 0;
  std::string sealSourceText;
};

// How a run that cannot go on ends: the report printed so far and the code.
struct Ending {
  run::ExitCode code;
};

// Parses the verified manifest bytes. On failure prints the short
// "not the expected JSON object of strings" report and returns the ending.
std::variant<Manifest, Ending> parseManifest(std::string_view manifestBytes,
                                             const HeaderInputs& header,
                                             report::Report& report);

// Both gates: schema version 4 and canonicalisation "canon-1". Returns absent
// when the run goes on; otherwise prints the not-performed report and
// returns its ending.
std::optional<Ending> applySchemaGates(const Manifest& manifest, const HeaderInputs& header,
                                       report::Report& report);

// The report header followed by the "Schema version" and "Tool" lines.
void printManifestHeader(report::Report& report, const HeaderInputs& header,
                         const Manifest& manifest);

// "Page canon      : canon-1"; only reached once the gate has passed.
void printPageCanonLine(report::Report& report, const Manifest& manifest);

// The not-performed (INDETERMINATE) report. `reason` and `detail` are
// inserted as given (callers make outside values safe). Returns exit 4.
Ending endNotPerformed(report::Report& report, std::string_view reason, std::string_view detail,
                       const HeaderInputs& header, const Manifest& manifest);

}  // namespace kv::manifest
