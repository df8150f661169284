// canon-1, the one text form that binds the printed pages to the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "seal/pdf_source.h"

namespace kv::page {

// NFKC, then every White_Space scalar dropped, then every Cc or Cf scalar
// dropped, in one pass. No second normalisation. Pure; "" gives "".
std::string canonicalisePageText(std::string_view text);

// canon-1 of the declared texts of pages 1..n, each followed by a line feed,
// canonicalised once as a whole. Absent when n <= 0, the document has fewer
// than n pages, any of those pages or its text is absent, or the result is
// empty. Does not touch the document when n <= 0.
std::optional<std::string> declaredPageText(const seal::PdfSource& document, std::int64_t n);

}  // namespace kv::page
