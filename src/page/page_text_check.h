// CHECK 2: the text the PDF declares for pages 1..H against the signed page
// text, and the manifest's own page digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "manifest/manifest.h"
#include "report/findings.h"
#include "report/report.h"
#include "seal/pdf_source.h"

namespace kv::page {

enum class PageTextResult { kNotPerformed, kMatches, kMismatch };

struct PageTextState {
  PageTextResult result = PageTextResult::kNotPerformed;
  std::int64_t humanPages = 0;                 // n, for the MATCHES text
  std::optional<std::string> declaredCanonical;  // retained once obtained
};

// Runs the check, appending its failures. Returns the not-performed ending
// when the declared text of pages 1..n cannot be extracted (the caller prints
// it through endNotPerformed with the reason and detail below).
struct PageTextUnextractable {
  std::string reason;
  std::string detail;
};
std::variant<PageTextState, PageTextUnextractable> checkPageText(
    const seal::PdfSource& document, const manifest::Manifest& manifest, std::int64_t n,
    report::Findings& findings);

// Three lines joined by line feeds (none after the last), counted in scalar
// values of the texts as given; the excerpts in it are already shown().
std::string firstDifference(std::string_view signedText, std::string_view declaredText);

// The CHECK 2 block without the empty lines around it: the title line, the
// RESULT line, then for kMatches the eleven explanation lines, for kMismatch
// the advisory list (heading and entries, only when not empty) and the three
// first-difference lines, for kNotPerformed nothing more. The ANNOTATIONS
// line is not part of it. Document values in it are shown().
void printPageTextBlock(report::Report& report, const PageTextState& state,
                        const manifest::Manifest& manifest);

// The verdict note printed for a page-text mismatch: one empty line, then its
// six lines.
void printPageTextNote(report::Report& report);

}  // namespace kv::page
