#include "page/annotations.h"

#include <optional>
#include <string>

namespace kv::page {
namespace {

std::string joinedNumbers(const std::vector<std::int64_t>& pages) {
  std::string joined;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += std::to_string(pages[i]);
  }
  return joined;
}

}  // namespace

std::vector<std::int64_t> checkAnnotations(const seal::PdfSource& document,
                                           report::Findings& findings) {
  // Every page, the machine-readable ones included, and every kind of
  // annotation: a link or a widget displays to the reader just as a stamp does.
  std::vector<std::int64_t> pages;
  const std::int64_t count = document.pageCount();
  for (std::int64_t index = 0; index < count; ++index) {
    std::optional<std::size_t> annotations = document.annotationCount(index);
    if (annotations && *annotations != 0) pages.push_back(index + 1);
  }
  if (!pages.empty()) {
    findings.failures.push_back(
        "this document carries annotations on page(s) " + joinedNumbers(pages) +
        ". An annotation is an overlay added after the certificate was issued: it displays text "
        "to every reader, and it is not part of the page text the signature covers. A "
        "certificate as issued by this tool carries none.");
  }
  return pages;
}

void printAnnotationsLine(report::Report& report, const std::vector<std::int64_t>& pages) {
  if (pages.empty()) {
    report.line(
        "  ANNOTATIONS   : no annotation objects. This is not a finding that the page carries no "
        "added ink \u2014 see CHECK 2");
  } else {
    report.line("  ANNOTATIONS   : PRESENT on page(s) " + joinedNumbers(pages) +
                " \u2014 an overlay the signature does not cover");
  }
}

void printAnnotationNote(report::Report& report) {
  report.empty();
  report.line("This document's ONLY finding is an annotation. Read it before concluding");
  report.line("anything: an exhibit sticker, a Bates number or a reviewer's note is an");
  report.line("annotation too, and one of those is added to evidence documents as a matter");
  report.line("of routine. It is reported as a failure because an annotation displays text");
  report.line("the signature does not cover, and this tool cannot tell a court stamp from a");
  report.line("forged one. The record underneath it is intact: the manifest verifies and");
  report.line("the page text matches.");
}

}  // namespace kv::page
