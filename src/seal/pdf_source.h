// The opened certificate PDF as the checks read it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pdf_source.h"

namespace kv::seal {

// The document interface as the checks name it; it lives in platform/ so
// that the binding implementing it needs nothing from this module.
using pdf::PdfSource;
using pdf::SubjectAttribute;

// The texts of the pages from `firstIndex` to the last page, in order, joined
// with one line feed between neighbours. Absent pages and absent texts
// contribute nothing, not even a separator. A first index at or beyond the
// page count gives the empty text.
std::string joinedPageText(const PdfSource& document, std::int64_t firstIndex);

// The same text, each page taken (PdfSource::takePageText) rather than read:
// for the last reader of those pages.
std::string takeJoinedPageText(const PdfSource& document, std::int64_t firstIndex);

}  // namespace kv::seal
