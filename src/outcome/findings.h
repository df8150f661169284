// Findings recorded by the checks: each a stable machine code beside the exact
// sentence the report prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::outcome {

// One code per kind of finding. The names codeName gives are part of the
// machine-readable output and never change meaning; a new kind of finding
// gets a new code.
enum class FindingCode {
  // failures
  kFingerprintContradicted,  // the manifest names another key than the document carries
  kAnnotationsPresent,       // some page carries an annotation
  kPageLayoutUnusable,       // the manifest states no usable page layout
  kPageCountDiffers,         // the document's page count is not the signed one
  kNoSignedPageText,         // the signed record carries no page text
  kPageTextMismatch,         // the declared page text is not the signed text
  kPageDigestMismatch,       // the manifest's page digest is not that of its page text
  kPrintedManifestDiffers,   // a printed value is not the one carried in the payload
  kPrintedSignatureDiffers,
  kPrintedKeyDiffers,
  kPrintedFingerprintDiffers,
  // warnings
  kPrintedManifestUnreadable,  // a printed value could not be read back
  kPrintedSignatureUnreadable,
  kPrintedKeyUnreadable,
  kPrintedFingerprintUnreadable,
  kPrintedManifestTruncated,  // a printed value is cut short by the page layout
  kPrintedSignatureTruncated,
  kPrintedKeyTruncated,
  kPrintedFingerprintTruncated,
};

// The lowerCamelCase name of `code`, e.g. "pageTextMismatch".
std::string_view codeName(FindingCode code);

// Every code, in declaration order (for documentation and tests).
const std::vector<FindingCode>& allFindingCodes();

struct Finding {
  FindingCode code;
  std::string text;  // the report's sentence: no trailing newline, outside values shown()
};

// The run's two ordered lists. Checks only append; the report prints them in
// the order they were recorded.
struct Findings {
  std::vector<Finding> failures;  // each makes the document ALTERED
  std::vector<Finding> warnings;  // reported, never change the verdict

  void fail(FindingCode code, std::string text) { failures.push_back({code, std::move(text)}); }
  void warn(FindingCode code, std::string text) { warnings.push_back({code, std::move(text)}); }
};

}  // namespace kv::outcome
