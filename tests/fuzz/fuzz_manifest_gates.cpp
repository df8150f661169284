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
#include "platform/json_value.h"
#include "report/blocks.h"
#include "report/json_report.h"
#include "report/listing.h"
#include "report/report.h"
#include "report/text_report.h"

namespace {

using kv::fuzz::require;

// Decimal integers as the rules state them, read with the standard library:
// one optional sign, then ASCII digits only.
std::optional<std::int64_t> plainDecimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  // Takes off one sign at most: "-12" leaves "12", while "+-5" leaves "-5", which the digit test
  // refuses. A bare sign leaves nothing and is refused as empty.
  const std::string_view digits = text.substr(text.starts_with('+') || negative ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // std::from_chars reads a minus but no plus, so a plus stays off and a minus goes back on.
  // Converting with the sign lets -9223372036854775808 through, whose digits alone would overflow.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const char* last = signedDigits.data() + signedDigits.size();
  const auto [end, error] = std::from_chars(signedDigits.data(), last, value);
  // A value outside 64 bits, such as 9223372036854775808, comes back as nullopt, not clamped.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

void checkReport(const std::string& text) {
  require(kv::fuzz::isTerminalSafe(text), "the report is terminal-safe UTF-8");
  // The empty test comes first because back() on an empty string is undefined.
  require(text.empty() || text.back() == '\n', "every report line ends");
}

// The record of a run that stopped at the manifest, rendered both ways.
std::string renderedEnding(kv::report::Verification& v, kv::report::Ending ending) {
  // Changes the caller's record, which must already hold what the ending reports, such as
  // notPerformed. The JSON only has to parse; the text is returned for the caller to check.
  v.ending = ending;
  v.verdict = kv::outcome::VerdictKind::kIndeterminate;
  v.exitCode = kv::outcome::ExitCode::kIndeterminate;
  const std::string json = kv::report::renderJsonText(v);
  require(kv::json::parse(json).has_value(), "the JSON of a record reads back");
  return kv::report::renderTextStrings(v).out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The fields set here are fixed, so the input bytes alone decide which ending is reached.
  kv::report::Verification v;
  v.path = "certificate.pdf";
  v.pageCount = 3;
  v.sealSource = kv::seal::SealSource::kFromAttributes;
  v.signatureVerifies = true;

  v.manifest = kv::manifest::parseManifest(bytes);
  if (!v.manifest) {
    const std::string text = renderedEnding(v, kv::report::Ending::kManifestNotObjectOfStrings);
    require(text.find("MANIFEST        : not the expected JSON object of strings.\n") !=
                std::string::npos,
            "an unreadable manifest says so");
    checkReport(text);
    return 0;
  }
  const kv::manifest::Manifest& manifest = *v.manifest;
  std::set<std::string_view> keys;
  for (const auto& [key, value] : manifest.fields) {
    // The set holds views into the strings of v.manifest, which stays in place while the set is
    // used.
    require(keys.insert(key).second, "manifest keys are unique");
    // Every value is compared, numeric or not. Both sides are optional, so they must also agree on
    // refusals: "4x" has to be nullopt from both.
    require(kv::manifest::parseDecimal(value) == plainDecimal(value),
            "decimal integers read as the rules state");
  }

  // The assignment is deliberate: the gate's result picks the branch and stays in v for
  // renderedEnding to render.
  if ((v.notPerformed = kv::manifest::checkSchemaGates(manifest))) {
    const std::string text = renderedEnding(v, kv::report::Ending::kNotPerformed);
    require(text.find("VERDICT: INDETERMINATE. This is not a pass.\n") != std::string::npos,
            "a gate prints the not-performed verdict");
    checkReport(text);
    return 0;
  }
  // Presence is tested before the dereference. The comparison is numeric, so a schemaVersion of
  // "04" satisfies it too.
  require(manifest.find(kv::manifest::kSchemaVersion) &&
              kv::manifest::parseDecimal(*manifest.find(kv::manifest::kSchemaVersion)) == 4,
          "only schema 4 passes the gate");
  // An absent field compares unequal to the text, so it fails here as well.
  require(manifest.find(kv::manifest::kPageCanonAlgorithm) == "canon-1",
          "only canon-1 passes the gate");

  kv::report::Report report;
  kv::report::printManifestHeader(report, "certificate.pdf", 3, "the PDF's document attributes",
                                  manifest);
  const kv::page::PageLayout layout = kv::page::readPageLayout(manifest);
  kv::report::printPageLayoutLine(report, layout);
  kv::report::printPageCanonLine(report, manifest);
  kv::outcome::Findings findings;
  // Uses the same page count of 3 as the header above. Failures are expected for arbitrary layout
  // fields, so only their wording is checked, not whether there are any.
  kv::page::checkPageLayout(layout, manifest, 3, findings);
  for (const kv::outcome::Finding& failure : findings.failures) {
    require(kv::fuzz::isTerminalSafe(failure.text), "a finding is terminal-safe");
  }
  // Both values of the flag are run into the same report, so the one check after them covers both
  // listings and the lines before.
  kv::report::printManifestListing(report, manifest, false);
  kv::report::printManifestListing(report, manifest, true);
  checkReport(report.text);
  return 0;
}
