// Annotations on any page: overlays the signature does not cover.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome/findings.h"
#include "seal/pdf_source.h"

namespace kv::page {

// Every page is scanned; returns the 1-based numbers of the pages carrying at
// least one annotation, ascending, and appends the annotation failure when
// there is any. Pages the document cannot hand out are skipped.
std::vector<std::int64_t> checkAnnotations(const seal::PdfSource& document,
                                           outcome::Findings& findings);

// The page numbers as the finding and the report print them: "1, 3, 4".
std::string joinedPageNumbers(const std::vector<std::int64_t>& pages);

}  // namespace kv::page
