#include "page/annotations.h"

#include <optional>
#include <string>

namespace kv::page {

std::string joinedPageNumbers(const std::vector<std::int64_t>& pages) {
  std::string joined;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += std::to_string(pages[i]);
  }
  return joined;
}

std::vector<std::int64_t> checkAnnotations(const seal::PdfSource& document,
                                           outcome::Findings& findings) {
  // Every page, the machine-readable ones included, and every kind of
  // annotation: a link or a widget displays to the reader just as a stamp does.
  std::vector<std::int64_t> pages;
  const std::int64_t count = document.pageCount();
  for (std::int64_t index = 0; index < count; ++index) {
    std::optional<std::size_t> annotations = document.annotationCount(index);
    if (annotations && *annotations != 0) pages.push_back(index + 1);
  }
  if (!pages.empty()) {
    findings.fail(
        outcome::FindingCode::kAnnotationsPresent,
        "this document carries annotations on page(s) " + joinedPageNumbers(pages) +
            ". An annotation is an overlay added after the certificate was issued: it displays "
            "text to every reader, and it is not part of the page text the signature covers. A "
            "certificate as issued by this tool carries none.");
  }
  return pages;
}

}  // namespace kv::page
