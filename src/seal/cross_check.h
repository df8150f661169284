// Comparing the values printed on the machine-readable page with the ones the
// verifier used from the document attributes.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/findings.h"
#include "seal/pdf_source.h"
#include "seal/seal.h"

namespace kv::seal {

// Appends up to four warnings (unreadable or truncated printed values) and
// failures (different printed values), in the order manifest, signature,
// public key, key fingerprint. Does nothing for a seal read from the printed
// page. `humanPageCount` is -1 when the manifest does not state it; the
// pages from index max(0, humanPageCount) on are read; from an index at or
// beyond the page count that is the empty text, and every value is reported
// as not read back.
void crossCheckPrintedRecord(const PdfSource& document, const Seal& seal,
                             std::int64_t humanPageCount, std::string_view documentFingerprint,
                             report::Findings& findings);

}  // namespace kv::seal
