#include "page/page_text_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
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

// The excerpt is cut from the scalars the comparison saw, so an ill-formed
// byte appears as the U+FFFD it was compared as.
std::string excerpt(const std::u32string& scalars, std::size_t i) {
  const std::size_t begin = i > 30 ? i - 30 : 0;
  const std::size_t end = std::min(i + 60, scalars.size());
  if (begin >= end) return std::string();
  return unicode::toUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

bool isLeadByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t scalarCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isLeadByte));
}

// The byte offset `count` scalars before / after `at` in well-formed `text`.
std::size_t scalarsBefore(std::string_view text, std::size_t at, std::size_t count) {
  while (at > 0 && count > 0) {
    --at;
    while (at > 0 && !isLeadByte(text[at])) --at;
    --count;
  }
  return at;
}

std::size_t scalarsAfter(std::string_view text, std::size_t at, std::size_t count) {
  while (at < text.size() && count > 0) {
    ++at;
    while (at < text.size() && !isLeadByte(text[at])) ++at;
    --count;
  }
  return at;
}

// Where the declared text parts from the signed text, worked out as the
// declared text arrives: the same answer locateFirstDifference gives over the
// whole texts. Both sides are well-formed here (the signed text repaired
// once if it is not, exactly as the scalar reading would see it), so two
// scalars are equal exactly when their bytes are, and the 30 characters
// before the parting, the same on both sides, are cut from the signed text.
class FirstDifferenceTracker {
 public:
  explicit FirstDifferenceTracker(std::string_view signedWellFormed) : signed_(signedWellFormed) {}

  void feed(std::string_view piece) {
    pageLength_ += scalarCount(piece);
    if (parted_) {
      takeAfter(piece);
      return;
    }
    const std::string_view rest = signed_.substr(matched_);
    std::size_t k = 0;
    const std::size_t shorter = std::min(rest.size(), piece.size());
    while (k < shorter && rest[k] == piece[k]) ++k;
    if (k == piece.size()) {
      matched_ += k;
      return;
    }
    // Back to the start of the scalar the first differing byte belongs to.
    while (k > 0 && ((k < piece.size() && !isLeadByte(piece[k])) ||
                     (k < rest.size() && !isLeadByte(rest[k])))) {
      --k;
    }
    matched_ += k;
    parted_ = true;
    takeAfter(piece.substr(k));
  }

  FirstDifference finish() const {
    const std::size_t begin = scalarsBefore(signed_, matched_, 30);
    const std::size_t end = scalarsAfter(signed_, matched_, 60);
    const std::string_view before = signed_.substr(begin, matched_ - begin);
    return FirstDifference{scalarCount(signed_.substr(0, matched_)), scalarCount(signed_),
                           pageLength_, std::string(signed_.substr(begin, end - begin)),
                           std::string(before) + pageAfter_};
  }

 private:
  void takeAfter(std::string_view piece) {
    if (afterCount_ >= 60) return;
    const std::size_t end = scalarsAfter(piece, 0, 60 - afterCount_);
    afterCount_ += scalarCount(piece.substr(0, end));
    pageAfter_.append(piece.substr(0, end));
  }

  std::string_view signed_;
  std::size_t matched_ = 0;  // bytes equal on both sides, ending on a scalar boundary
  bool parted_ = false;
  std::size_t pageLength_ = 0;
  std::string pageAfter_;  // up to 60 declared scalars from the parting
  std::size_t afterCount_ = 0;
};

// The declared text of pages 1..n against the signed text, one page at a
// time: canon-1 of each page and its line feed (a line feed is a boundary
// normalisation never looks across, and the rest of canon-1 is scalar by
// scalar, so these pieces join into canon-1 of the joined pages), then the
// pieces' NFC form compared with the signed text's as they come. Nothing
// holds the whole declared text.
class DeclaredTextComparison {
 public:
  DeclaredTextComparison(std::string_view signedText, const manifest::Manifest& manifest)
      : manifest_(manifest),
        signedStorage_(unicode::isWellFormedUtf8(signedText)
                           ? std::string()
                           : unicode::toUtf8(unicode::toScalars(signedText))),
        signedWellFormed_(signedStorage_.empty() ? signedText : std::string_view(signedStorage_)),
        signedNfcStorage_(unicode::isInNfc(signedWellFormed_) ? std::string()
                                                              : unicode::toNfc(signedWellFormed_)),
        signedNfc_(unicode::isInNfc(signedWellFormed_) ? signedWellFormed_
                                                       : std::string_view(signedNfcStorage_)),
        difference_(signedWellFormed_) {}

  void feedCanonical(std::string_view piece) {
    if (piece.empty()) return;
    empty_ = false;
    difference_.feed(piece);
    pendingNfc_ += piece;
    const std::size_t cut = unicode::lastNfcBoundary(pendingNfc_);
    if (cut == 0) return;
    emitNfc(std::string_view(pendingNfc_).substr(0, cut));
    pendingNfc_.erase(0, cut);
  }

  bool empty() const { return empty_; }

  // Once every page is fed: canonical equality, and for a mismatch the
  // advisory list and the first difference.
  bool finishMatches(PageTextState& state) {
    emitNfc(pendingNfc_);
    pendingNfc_ = std::string();
    if (equalSoFar_ && nfcMatched_ == signedNfc_.size()) return true;
    if (!scan_) startScan(std::string_view());
    state.missingSignedValues = scan_->entries(signedNfc_);
    state.firstDifference = difference_.finish();
    return false;
  }

 private:
  void emitNfc(std::string_view canonical) {
    if (canonical.empty()) return;
    std::string storage;
    std::string_view nfc = canonical;
    if (!unicode::isInNfc(canonical)) {
      storage = unicode::toNfc(canonical);
      nfc = storage;
    }
    if (equalSoFar_) {
      if (signedNfc_.substr(nfcMatched_, nfc.size()) == nfc) {
        nfcMatched_ += nfc.size();
        return;
      }
      equalSoFar_ = false;
      startScan(nfc);
      return;
    }
    scan_->feed(nfc);
  }

  // The advisory's search starts only once the texts are known to differ:
  // until then the declared text was the signed text, which stands in for it.
  void startScan(std::string_view piece) {
    scan_ = std::make_unique<MissingValuesScan>(manifest_);
    scan_->feed(signedNfc_.substr(0, nfcMatched_));
    scan_->feed(piece);
  }

  const manifest::Manifest& manifest_;
  std::string signedStorage_;
  std::string_view signedWellFormed_;
  std::string signedNfcStorage_;
  std::string_view signedNfc_;
  FirstDifferenceTracker difference_;
  std::string pendingNfc_;
  bool empty_ = true;
  bool equalSoFar_ = true;
  std::size_t nfcMatched_ = 0;
  std::unique_ptr<MissingValuesScan> scan_;
};

PageTextUnextractable unextractable(std::int64_t n) {
  return PageTextUnextractable{
      "the text of page 1.." + std::to_string(n) + " could not be extracted from this PDF",
      std::string(kUnextractableDetail)};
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
  const std::string_view signedText =
      manifest.find(manifest::kPageCanonicalText).value_or(std::string_view());
  if (signedText.empty()) {
    findings.fail(outcome::FindingCode::kNoSignedPageText, std::string(kNoPageTextFailure));
    return state;
  }

  // Each page is taken, compared and let go before the next is read; the
  // first page with no text ends the check with nothing further read.
  if (n <= 0 || document.pageCount() < n) return unextractable(n);
  DeclaredTextComparison comparison(signedText, manifest);
  for (std::int64_t index = 0; index < n; ++index) {
    std::optional<std::string> text = document.takePageText(index);
    if (!text) return unextractable(n);
    *text += '\n';
    comparison.feedCanonical(canonicalisePageText(*text));
  }
  if (comparison.empty()) return unextractable(n);

  if (comparison.finishMatches(state)) {
    state.result = PageTextResult::kMatches;
  } else {
    state.result = PageTextResult::kMismatch;
    findings.fail(outcome::FindingCode::kPageTextMismatch, std::string(kTextDiffersFailure));
  }

  // The digest is of what was signed, not of what the page declares, and is
  // compared exactly: it is a record of bytes, not a text to be read.
  const std::string computed = crypto::sha256Hex(signedText);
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
