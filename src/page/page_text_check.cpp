#include "page/page_text_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "crypto/digest.h"
#include "page/canon.h"
#include "page/missing_values.h"
#include "platform/unicode.h"

namespace kv::page {
namespace {

constexpr std::string_view kNoPageTextFailure =
    "the signed record carries no page text, so nothing printed on this certificate is covered "
    "by the signature.";
constexpr std::string_view kTextDiffersFailure =
    "the text of the certificate page does not match the text inside the signature.";

constexpr std::string_view kUnextractableDetail =
    "The pages may be scanned images, or use fonts with no character mapping. This\n"
    "tool cannot read them; compare the printed page against the manifest reproduced\n"
    "on the machine-readable page by hand.";

constexpr std::array<std::string_view, 11> kMatchesLines = {
    "  Establishes   : the text this PDF declares for the certificate page \u2014 the",
    "                  prose status, methodology and limitations included \u2014 is",
    "                  character-for-character the text that was signed. A genuine",
    "                  seal moved onto a different page fails here.",
    "  Does not      : establish that the page LOOKS the way that text reads. Text",
    "                  and ink are separate layers in a PDF: shapes and images drawn",
    "                  over the page can cover a value and display another in its",
    "                  place without altering one character of the text above. That",
    "                  is a demonstrated forgery, not a theoretical one, and this",
    "                  check cannot see it. Read the page and compare it against the",
    "                  manifest printed below with your own eyes.",
};

constexpr std::string_view kIndent = "                  ";  // 18 spaces: under the value column

std::string signedPageText(const manifest::Manifest& manifest) {
  return std::string(manifest.find(manifest::kPageCanonicalText).value_or(std::string_view()));
}

// Scalars [max(0, i - 30), min(i + 60, size)) as terminal-safe text. The
// excerpt is cut from the scalars the comparison saw, so an ill-formed byte
// appears as the U+FFFD it was compared as.
std::string excerpt(const std::u32string& scalars, std::size_t i) {
  const std::size_t begin = i > 30 ? i - 30 : 0;
  const std::size_t end = std::min(i + 60, scalars.size());
  if (begin >= end) return std::string();
  return report::shown(unicode::toUtf8(std::u32string_view(scalars).substr(begin, end - begin)));
}

}  // namespace

std::variant<PageTextState, PageTextUnextractable> checkPageText(const seal::PdfSource& document,
                                                                 const manifest::Manifest& manifest,
                                                                 std::int64_t n,
                                                                 report::Findings& findings) {
  PageTextState state;
  state.humanPages = n;

  // Used exactly as stored: canonicalising it here would let a signed text
  // that was never canon-1 pass as if it were.
  const std::string signedText = signedPageText(manifest);
  if (signedText.empty()) {
    findings.failures.emplace_back(kNoPageTextFailure);
    return state;
  }

  std::optional<std::string> declared = declaredPageText(document, n);
  if (!declared) {
    return PageTextUnextractable{
        "the text of page 1.." + std::to_string(n) + " could not be extracted from this PDF",
        std::string(kUnextractableDetail)};
  }

  if (unicode::canonicallyEqual(*declared, signedText)) {
    state.result = PageTextResult::kMatches;
  } else {
    state.result = PageTextResult::kMismatch;
    findings.failures.emplace_back(kTextDiffersFailure);
  }
  state.declaredCanonical = std::move(declared);

  // The digest is of what was signed, not of what the page declares, and is
  // compared exactly: it is a record of bytes, not a text to be read.
  const std::string computed = crypto::sha256Hex(std::string_view(signedText));
  std::optional<std::string_view> recorded = manifest.find(manifest::kPageCanonicalSha256);
  if (recorded && *recorded != computed) {
    findings.failures.push_back("the manifest's own page digest (" + report::shown(*recorded) +
                                ") is not the digest of the page text it carries (" + computed +
                                ").");
  }
  return state;
}

std::string firstDifference(std::string_view signedText, std::string_view declaredText) {
  const std::u32string s = unicode::toScalars(signedText);
  const std::u32string p = unicode::toScalars(declaredText);
  const std::size_t shorter = std::min(s.size(), p.size());
  std::size_t i = 0;
  while (i < shorter && s[i] == p[i]) ++i;

  std::string out;
  out.append(kIndent)
      .append("first difference at character ")
      .append(std::to_string(i))
      .append(" of ")
      .append(std::to_string(s.size()))
      .append(" signed / ")
      .append(std::to_string(p.size()))
      .append(" on the page\n");
  out.append(kIndent).append("signed : \u2026").append(excerpt(s, i)).append("\u2026\n");
  out.append(kIndent).append("page   : \u2026").append(excerpt(p, i)).append("\u2026");
  return out;
}

void printPageTextBlock(report::Report& report, const PageTextState& state,
                        const manifest::Manifest& manifest) {
  report.line("CHECK 2  PAGE TEXT \u2014 binds the printed page to the manifest");
  switch (state.result) {
    case PageTextResult::kNotPerformed:
      report.line("  RESULT        : NOT PERFORMED");
      return;
    case PageTextResult::kMatches:
      report.line("  RESULT        : MATCHES \u2014 every character of page 1.." +
                  std::to_string(state.humanPages) + " is the text that was signed");
      for (std::string_view line : kMatchesLines) report.line(line);
      return;
    case PageTextResult::kMismatch: {
      report.line("  RESULT        : MISMATCH");
      const std::string signedText = signedPageText(manifest);
      const std::string declared = state.declaredCanonical.value_or(std::string());
      const std::vector<std::string> missing = missingSignedValues(signedText, declared, manifest);
      if (!missing.empty()) {
        report.line("  signed values no longer on the page (advisory, not the check itself):");
        for (const std::string& entry : missing) {
          report.line(std::string(kIndent).append("- ").append(report::shown(entry)));
        }
      }
      report.line(firstDifference(signedText, declared));
      return;
    }
  }
}

void printPageTextNote(report::Report& report) {
  report.empty();
  report.line("On the page-text finding specifically: this comparison is taken over the text");
  report.line("the PDF declares, with all spacing removed, and it was measured to survive");
  report.line("the merge that builds the delivered file, a re-save, and a re-emit through");
  report.line("CoreGraphics. Re-saving a certificate in another PDF tool does not change it.");
  report.line(
      "A tool that rebuilds the text layer outright \u2014 a scan-and-OCR round trip \u2014");
  report.line("would. Read the difference printed above before choosing between those.");
}

}  // namespace kv::page
