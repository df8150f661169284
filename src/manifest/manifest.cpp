#include "manifest/manifest.h"

#include <limits>

#include "crypto/signature_check.h"
#include "platform/json.h"

namespace kv::manifest {
namespace {

std::string valueOr(const Manifest& manifest, std::string_view key, std::string_view fallback) {
  std::optional<std::string_view> value = manifest.find(key);
  return report::shown(value ? *value : fallback);
}

}  // namespace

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
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::variant<Manifest, Ending> parseManifest(std::string_view manifestBytes,
                                             const HeaderInputs& header,
                                             report::Report& report) {
  std::optional<json::StringMembers> members = json::parseObjectOfStrings(manifestBytes);
  if (members) return Manifest{std::move(*members)};

  report::printReportHeader(report, header.fileName, header.pageCount, header.sealSourceText);
  report.empty();
  report.line(crypto::kSignatureVerifiesLine);
  report.line("MANIFEST        : not the expected JSON object of strings.");
  report.empty();
  report.line("VERDICT: INDETERMINATE.");
  report.line("The seal is internally consistent, but this build cannot read the record it");
  report.line("covers, so nothing printed on the pages has been checked.");
  return Ending{run::ExitCode::kIndeterminate};
}

std::optional<Ending> applySchemaGates(const Manifest& manifest, const HeaderInputs& header,
                                       report::Report& report) {
  constexpr std::string_view kRebuild = "Use the verifier shipped with the build named above.";
  std::optional<std::string_view> stored = manifest.find(kSchemaVersion);
  std::optional<std::int64_t> version = parseDecimal(stored.value_or(""));
  if (!version || *version < kSupportedSchemaVersion) {
    const std::string reason = "this record was issued under manifest schema " +
                               report::shown(stored ? *stored : "unknown") +
                               ", which carries no page binding that any tool can recompute";
    return endNotPerformed(
        report, reason,
        "It was produced by a build whose page-to-manifest binding was a digest of PDF\n"
        "bytes that never reached the delivered file. Re-issue it from a current build if\n"
        "it is to be relied on.",
        header, manifest);
  }
  if (*version > kSupportedSchemaVersion) {
    const std::string reason = "this record was issued under manifest schema " +
                               std::to_string(*version) + "; this verifier implements 4";
    return endNotPerformed(report, reason, kRebuild, header, manifest);
  }

  std::string_view algorithm = manifest.find(kPageCanonAlgorithm).value_or("absent");
  if (algorithm != kSupportedCanonAlgorithm) {
    const std::string reason = "the page text was canonicalised with '" + report::shown(algorithm) +
                               "'; this verifier implements '" +
                               std::string(kSupportedCanonAlgorithm) + "'";
    return endNotPerformed(report, reason, kRebuild, header, manifest);
  }
  return std::nullopt;
}

void printManifestHeader(report::Report& report, const HeaderInputs& header,
                         const Manifest& manifest) {
  report::printReportHeader(report, header.fileName, header.pageCount, header.sealSourceText);
  report.line("Schema version  : " + valueOr(manifest, kSchemaVersion, "unknown"));
  report.line("Tool            : " + valueOr(manifest, kToolName, "?") + " " +
              valueOr(manifest, kToolVersion, "?") + " (build " +
              valueOr(manifest, kToolBuild, "?") + ")");
}

void printPageCanonLine(report::Report& report, const Manifest& manifest) {
  report.line("Page canon      : " + valueOr(manifest, kPageCanonAlgorithm, "absent"));
}

Ending endNotPerformed(report::Report& report, std::string_view reason, std::string_view detail,
                       const HeaderInputs& header, const Manifest& manifest) {
  printManifestHeader(report, header, manifest);
  report.empty();
  report.line(crypto::kSignatureVerifiesLine);
  report.line(std::string("CHECK 2  PAGE TEXT   : NOT PERFORMED \u2014 ").append(reason));
  report.empty();
  report.line("VERDICT: INDETERMINATE. This is not a pass.");
  report.line(detail);
  report.line("A signature alone does not show that the pages of this document match the");
  report.line("record it covers. Nothing here may be read as a pass.");
  return Ending{run::ExitCode::kIndeterminate};
}

}  // namespace kv::manifest
