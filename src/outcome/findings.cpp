/*
 * Maps finding codes to their output names and lists the codes. The two functions depend on the
 * enum in different ways: codeName has one case per enumerator, while allFindingCodes counts
 * through the numeric values.
 */
#include "outcome/findings.h"

namespace kv::outcome {

std::string_view codeName(FindingCode code) {
  switch (code) {
    case FindingCode::kFingerprintContradicted:
      return "fingerprintContradicted";
    case FindingCode::kAnnotationsPresent:
      return "annotationsPresent";
    case FindingCode::kPageLayoutUnusable:
      return "pageLayoutUnusable";
    case FindingCode::kPageCountDiffers:
      return "pageCountDiffers";
    case FindingCode::kNoSignedPageText:
      return "noSignedPageText";
    case FindingCode::kPageTextMismatch:
      return "pageTextMismatch";
    case FindingCode::kPageDigestMismatch:
      return "pageDigestMismatch";
    case FindingCode::kPrintedManifestDiffers:
      return "printedManifestDiffers";
    case FindingCode::kPrintedSignatureDiffers:
      return "printedSignatureDiffers";
    case FindingCode::kPrintedKeyDiffers:
      return "printedKeyDiffers";
    case FindingCode::kPrintedFingerprintDiffers:
      return "printedFingerprintDiffers";
    case FindingCode::kPrintedManifestUnreadable:
      return "printedManifestUnreadable";
    case FindingCode::kPrintedSignatureUnreadable:
      return "printedSignatureUnreadable";
    case FindingCode::kPrintedKeyUnreadable:
      return "printedKeyUnreadable";
    case FindingCode::kPrintedFingerprintUnreadable:
      return "printedFingerprintUnreadable";
    case FindingCode::kPrintedManifestTruncated:
      return "printedManifestTruncated";
    case FindingCode::kPrintedSignatureTruncated:
      return "printedSignatureTruncated";
    case FindingCode::kPrintedKeyTruncated:
      return "printedKeyTruncated";
    case FindingCode::kPrintedFingerprintTruncated:
      return "printedFingerprintTruncated";
  }
  // Reached only for a value that matches no enumerator, such as an integer cast to FindingCode.
  // The switch has no default, so a compiler can warn when a new code lacks a case.
  return "unknown";
}

const std::vector<FindingCode>& allFindingCodes() {
  static const std::vector<FindingCode> codes = [] {
    std::vector<FindingCode> all;
    // Relies on the enumerators being numbered from 0 without gaps and on
    // kPrintedFingerprintTruncated, now 18, being the last. A code declared after it would be left
    // out of the list unless this bound is moved.
    for (int c = 0; c <= static_cast<int>(FindingCode::kPrintedFingerprintTruncated); ++c) {
      all.push_back(static_cast<FindingCode>(c));
    }
    return all;
  }();
  return codes;
}

}  // namespace kv::outcome
