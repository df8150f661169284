// Manifest parsing and the schema gates, then every block printed from the
// manifest alone.
//
// Input: the manifest bytes, as if they had just verified.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "manifest/manifest.h"
#include "page/layout.h"
#include "report/listing.h"
#include "report/report.h"

namespace {

using kv::fuzz::require;

// Decimal integers as the rules state them, read with the standard library:
// one optional sign, then ASCII digits only.
std::optional<std::int64_t> plainDecimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = text.substr(text.starts_with('+') || negative ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const char* last = signedDigits.data() + signedDigits.size();
  const auto [end, error] = std::from_chars(signedDigits.data(), last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

void checkReport(const kv::report::Report& report) {
  require(kv::fuzz::isTerminalSafe(report.text), "the report is terminal-safe UTF-8");
  require(report.text.empty() || report.text.back() == '\n', "every report line ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kv::manifest::HeaderInputs header{"certificate.pdf", 3, "the PDF's document attributes"};

  kv::report::Report report;
  auto parsed = kv::manifest::parseManifest(bytes, header, report);
  if (auto* ending = std::get_if<kv::manifest::Ending>(&parsed)) {
    require(ending->code == kv::run::ExitCode::kIndeterminate, "an unreadable manifest gives 4");
    require(report.text.find("MANIFEST        : not the expected JSON object of strings.\n") !=
                std::string::npos,
            "an unreadable manifest says so");
    checkReport(report);
    return 0;
  }
  require(report.text.empty(), "a readable manifest prints nothing yet");
  const kv::manifest::Manifest& manifest = std::get<kv::manifest::Manifest>(parsed);
  std::set<std::string_view> keys;
  for (const auto& [key, value] : manifest.fields) {
    require(keys.insert(key).second, "manifest keys are unique");
    require(kv::manifest::parseDecimal(value) == plainDecimal(value),
            "decimal integers read as the rules state");
  }

  if (auto ending = kv::manifest::applySchemaGates(manifest, header, report)) {
    require(ending->code == kv::run::ExitCode::kIndeterminate, "a gate ends with 4");
    require(report.text.find("VERDICT: INDETERMINATE. This is not a pass.\n") != std::string::npos,
            "a gate prints the not-performed verdict");
    checkReport(report);
    return 0;
  }
  require(manifest.find(kv::manifest::kSchemaVersion) &&
              kv::manifest::parseDecimal(*manifest.find(kv::manifest::kSchemaVersion)) == 4,
          "only schema 4 passes the gate");
  require(manifest.find(kv::manifest::kPageCanonAlgorithm) == "canon-1",
          "only canon-1 passes the gate");

  kv::manifest::printManifestHeader(report, header, manifest);
  const kv::page::PageLayout layout = kv::page::readPageLayout(manifest);
  kv::page::printPageLayoutLine(report, layout);
  kv::manifest::printPageCanonLine(report, manifest);
  kv::report::Findings findings;
  kv::page::checkPageLayout(layout, manifest, 3, findings);
  for (const std::string& failure : findings.failures) {
    require(kv::fuzz::isTerminalSafe(failure), "a finding is terminal-safe");
  }
  kv::report::printManifestListing(report, manifest, false);
  kv::report::printManifestListing(report, manifest, true);
  checkReport(report);
  return 0;
}
