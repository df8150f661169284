// Comparing the values printed on the machine-readable page with the ones the
// verifier used from the document attributes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "outcome/findings.h"
#include "seal/pdf_source.h"
#include "seal/seal.h"

namespace kv::seal {

enum class PrintedValueResult { kMatches, kUnreadable, kTruncated, kDiffers };

// One value compared: which one ("manifest", "signature", "publicKey",
// "fingerprint"), how it compared, and for a truncated value how many
// characters were printed of how many carried.
struct CrossCheckRow {
  std::string_view value;
  PrintedValueResult result = PrintedValueResult::kMatches;
  std::size_t printedCharacters = 0;
  std::size_t carriedCharacters = 0;
};

// Appends up to four warnings (unreadable or truncated printed values) and
// failures (different printed values), in the order manifest, signature,
// public key, key fingerprint; the carried manifest is the seal's text, or
// the standard encoding of its bytes when it holds those instead
// (holdManifestAsBytes). Does nothing for a seal read from the printed page,
// and then returns no rows; otherwise one row per value, in that order.
// `humanPageCount` is -1 when the manifest does not state it; the pages from
// index max(0, humanPageCount) on are taken (PdfSource::takePageText), the
// last reader of them; from an index at or beyond the page count that is the
// empty text, and every value is reported as not read back.
std::vector<CrossCheckRow> crossCheckPrintedRecord(const PdfSource& document, const Seal& seal,
                                                   std::int64_t humanPageCount,
                                                   std::string_view documentFingerprint,
                                                   outcome::Findings& findings);

}  // namespace kv::seal
