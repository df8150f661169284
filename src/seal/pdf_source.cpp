/*
 * Joins the texts of the pages from a given index on into one std::string, with a line feed
 * between neighbours; both entry points share one loop and differ only in whether each page's text
 * is read or taken.
 */
#include "seal/pdf_source.h"

#include <algorithm>

namespace kv::seal {

namespace {

std::string joinPages(const PdfSource& document, std::int64_t firstIndex, bool take) {
  std::string joined;
  bool first = true;
  const std::int64_t count = document.pageCount();
  for (std::int64_t i = std::max<std::int64_t>(firstIndex, 0); i < count; ++i) {
    std::optional<std::string> text = take ? document.takePageText(i) : document.pageText(i);
    if (!text) continue;
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  return joined;
}

}  // namespace

std::string joinedPageText(const PdfSource& document, std::int64_t firstIndex) {
  return joinPages(document, firstIndex, /*take=*/false);
}

std::string takeJoinedPageText(const PdfSource& document, std::int64_t firstIndex) {
  return joinPages(document, firstIndex, /*take=*/true);
}

}  // namespace kv::seal
