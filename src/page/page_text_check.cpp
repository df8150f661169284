#include "page/page_text_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "crypto/digest.h"
#include "outcome/shown.h"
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

std::string signedPageText(const manifest::Manifest& manifest) {
  return std::string(manifest.find(manifest::kPageCanonicalText).value_or(std::string_view()));
}

// The excerpt is cut from the scalars the comparison saw, so an ill-formed
// byte appears as the U+FFFD it was compared as.
std::string excerpt(const std::u32string& scalars, std::size_t i) {
  const std::size_t begin = i > 30 ? i - 30 : 0;
  const std::size_t end = std::min(i + 60, scalars.size());
  if (begin >= end) return std::string();
  return unicode::toUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace

std::variant<PageTextState, PageTextUnextractable> checkPageText(const seal::PdfSource& document,
                                                                 const manifest::Manifest& manifest,
                                                                 std::int64_t n,
                                                                 outcome::Findings& findings) {
  PageTextState state;
  state.humanPages = n;

  // Used exactly as stored: canonicalising it here would let a signed text
  // that was never canon-1 pass as if it were.
  const std::string signedText = signedPageText(manifest);
  if (signedText.empty()) {
    findings.fail(outcome::FindingCode::kNoSignedPageText, std::string(kNoPageTextFailure));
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
    findings.fail(outcome::FindingCode::kPageTextMismatch, std::string(kTextDiffersFailure));
    state.missingSignedValues = missingSignedValues(signedText, *declared, manifest);
    state.firstDifference = locateFirstDifference(signedText, *declared);
  }
  state.declaredCanonical = std::move(declared);

  // The digest is of what was signed, not of what the page declares, and is
  // compared exactly: it is a record of bytes, not a text to be read.
  const std::string computed = crypto::sha256Hex(std::string_view(signedText));
  std::optional<std::string_view> recorded = manifest.find(manifest::kPageCanonicalSha256);
  if (recorded && *recorded != computed) {
    findings.fail(outcome::FindingCode::kPageDigestMismatch,
                  "the manifest's own page digest (" + outcome::shown(*recorded) +
                      ") is not the digest of the page text it carries (" + computed + ").");
  }
  return state;
}

FirstDifference locateFirstDifference(std::string_view signedText, std::string_view declaredText) {
  const std::u32string s = unicode::toScalars(signedText);
  const std::u32string p = unicode::toScalars(declaredText);
  const std::size_t shorter = std::min(s.size(), p.size());
  std::size_t i = 0;
  while (i < shorter && s[i] == p[i]) ++i;
  return FirstDifference{i, s.size(), p.size(), excerpt(s, i), excerpt(p, i)};
}

}  // namespace kv::page
