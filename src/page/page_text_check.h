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

// Three lines joined by line feeds, counted in scalar values.
std::string firstDifference(std::string_view signedText, std::string_view declaredText);

// The CHECK 2 block from its title to the RESULT line and what follows it.
void printPageTextBlock(report::Report& report, const PageTextState& state,
                        const manifest::Manifest& manifest);

// The verdict note printed for a page-text mismatch.
void printPageTextNote(report::Report& report);

}  // namespace kv::page
