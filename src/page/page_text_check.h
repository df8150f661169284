// CHECK 2: the text the PDF declares for pages 1..H against the signed page
// text, and the manifest's own page digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "manifest/manifest.h"
#include "outcome/findings.h"
#include "seal/pdf_source.h"

namespace kv::page {

enum class PageTextResult { kNotPerformed, kMatches, kMismatch };

// Where the signed text and the declared text part, counted in scalar values
// of the texts as compared. The excerpts are scalars [max(0, i - 30),
// min(i + 60, size)) of each text, as UTF-8 (an ill-formed byte appears as
// the U+FFFD it was compared as); they are not made terminal-safe.
struct FirstDifference {
  std::size_t character = 0;
  std::size_t signedLength = 0;
  std::size_t pageLength = 0;
  std::string signedExcerpt;
  std::string pageExcerpt;
};

struct PageTextState {
  PageTextResult result = PageTextResult::kNotPerformed;
  std::int64_t humanPages = 0;  // n, for the MATCHES text
  // For kMismatch only: the advisory list of missingSignedValues and where
  // the texts part.
  std::vector<std::string> missingSignedValues;
  std::optional<FirstDifference> firstDifference;
};

// Runs the check, appending its failures. Returns the not-performed ending
// when the declared text of pages 1..n cannot be extracted (the caller prints
// it through endNotPerformed with the reason and detail below). Takes each
// of pages 1..n (PdfSource::takePageText) in order, one at a time, and
// stops at the first without text; reads nothing when the signed record
// carries no page text.
struct PageTextUnextractable {
  std::string reason;
  std::string detail;
};
std::variant<PageTextState, PageTextUnextractable> checkPageText(const seal::PdfSource& document,
                                                                 const manifest::Manifest& manifest,
                                                                 std::int64_t n,
                                                                 outcome::Findings& findings);

FirstDifference locateFirstDifference(std::string_view signedText, std::string_view declaredText);

}  // namespace kv::page
