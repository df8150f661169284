// Writes small, real PDF files for tests: text pages (any Unicode, through a
// font with a ToUnicode map), image-only and empty pages, annotations of
// several kinds, and any Subject entry. Every file opens in poppler and in
// ordinary viewers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

enum class AnnotationKind { kText, kLink, kStamp, kPopup, kWidget, kInk, kFreeText };

struct PageSpec {
  std::vector<std::string> lines;  // UTF-8 lines, drawn top to bottom
  bool imageOnly = false;          // draw an image and no text at all
  std::vector<AnnotationKind> annotations;
};

struct PdfSpec {
  std::vector<PageSpec> pages;
  // The Subject entry: absent (no entry), a text (written as a PDF string:
  // PDFDocEncoding when it is ASCII, UTF-16BE with a byte-order mark
  // otherwise), or raw object syntax written verbatim (e.g. "42", "/Name",
  // "<FEFF0041>"), which takes precedence over `subject`.
  std::optional<std::string> subject;
  std::optional<std::string> subjectRawObject;
  bool noInfoDictionary = false;
};

// The bytes of a PDF file for `spec`.
std::string writePdf(const PdfSpec& spec);

}  // namespace kv::testing
