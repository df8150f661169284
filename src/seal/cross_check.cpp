#include "seal/cross_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "seal/base64.h"
#include "seal/joined_text.h"
#include "seal/printed_block.h"

namespace kv::seal {
namespace {

struct PrintedValue {
  std::string_view name;  // inserted in the finding texts
  std::string_view labelSuffix;
  std::string_view carried;
  // When set, the carried value is the standard Base64 encoding of these
  // bytes, and `carried` is not read.
  const std::vector<std::uint8_t>* encoded;
  std::string_view rowName;
  outcome::FindingCode unreadable;
  outcome::FindingCode truncated;
  outcome::FindingCode differs;
};

// Whether `carried` begins with `printed`, matched as characters, and is
// longer.
bool isProperPrefix(std::string_view printed, std::string_view carried) {
  const std::optional<std::size_t> length = unicode::matchPrefix(carried, printed);
  return length && *length < carried.size();
}

// An absent carried value never occurs once the seal has decoded; as the
// empty text it can only compare as different.
std::string_view viewOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// `text` without its white space; a copy only when it has some (a carried
// Base64 value, as large as the manifest, normally has none).
std::string_view withoutWhiteSpace(std::string_view text, std::string& storage) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && static_cast<unsigned char>(c) < 0x7F;
  });
  if (plain) return text;
  storage = removeWhiteSpace(text);
  return storage;
}

// How the printed value compared, and for a truncated one how many characters
// were printed of how many carried.
struct Comparison {
  PrintedValueResult result = PrintedValueResult::kMatches;
  std::size_t printedCharacters = 0;
  std::size_t carriedCharacters = 0;
};

// The printed block (as it stands on the page) without its white space,
// against the carried value, both read as characters.
Comparison compareAsCharacters(std::string_view block, std::string_view carried) {
  const std::string printed = removeWhiteSpace(block);
  if (printed.empty()) return {PrintedValueResult::kUnreadable};
  if (unicode::canonicallyEqual(printed, carried)) return {};
  // Truncation is recognised by the prefix relation alone: a printed value
  // that ends in a mark of its own ("...") is a different value.
  if (isProperPrefix(printed, carried)) {
    return {PrintedValueResult::kTruncated, unicode::graphemeCount(printed),
            unicode::graphemeCount(carried)};
  }
  return {PrintedValueResult::kDiffers};
}

// The same comparison when both are ASCII, as Base64 and fingerprints are,
// made on the block in place: a printed manifest is as large as the record,
// and is not copied to drop its line breaks. In ASCII every byte is a
// character of its own once the white space is gone (no CR LF pair is left
// on either side), and canonical equivalence is equality, so characters are
// compared and counted as bytes.
template <typename Carried>
Comparison compareAscii(std::string_view block, const Carried& carried) {
  std::size_t printed = 0;  // the block's characters other than white space
  std::size_t matched = 0;  // how many of them, from the first, begin `carried`
  for (char c : block) {
    if (unicode::isAsciiWhiteSpace(c)) continue;
    if (matched == printed && matched < carried.size() && carried[matched] == c) ++matched;
    ++printed;
  }
  if (printed == 0) return {PrintedValueResult::kUnreadable};
  if (matched < printed) return {PrintedValueResult::kDiffers};
  if (printed == carried.size()) return {};
  return {PrintedValueResult::kTruncated, printed, carried.size()};
}

// The standard encoding of some bytes, read one character at a time as
// compareAscii reads a text, so that it is never built.
struct EncodedText {
  std::span<const std::uint8_t> bytes;
  std::size_t size() const { return base64Length(bytes.size()); }
  char operator[](std::size_t index) const { return base64Character(bytes, index); }
};

Comparison compareWithEncoding(std::string_view block, const std::vector<std::uint8_t>& bytes) {
  if (unicode::isAsciiOnly(block)) return compareAscii(block, EncodedText{bytes});
  return compareAsCharacters(block, encodeBase64(bytes));
}

CrossCheckRow compareOne(const PrintedValue& value, std::string_view machineText,
                         outcome::Findings& findings) {
  const std::string name(value.name);
  // The page prints values wrapped and the fingerprint in groups; only the
  // characters are compared.
  Comparison compared{PrintedValueResult::kUnreadable};
  if (std::optional<std::string_view> block = findPrintedBlock(value.labelSuffix, machineText)) {
    if (value.encoded) {
      // An encoding has no white space to take out.
      compared = compareWithEncoding(*block, *value.encoded);
    } else {
      std::string storage;
      const std::string_view carried = withoutWhiteSpace(value.carried, storage);
      compared = unicode::isAsciiOnly(*block) && unicode::isAsciiOnly(carried)
                     ? compareAscii(*block, carried)
                     : compareAsCharacters(*block, carried);
    }
  }
  switch (compared.result) {
    case PrintedValueResult::kMatches:
      break;
    case PrintedValueResult::kUnreadable:
      findings.warn(
          value.unreadable,
          "the " + name +
              " printed on the machine-readable page could not be read back, so a recipient "
              "transcribing it by hand cannot reach the answer this tool did.");
      break;
    case PrintedValueResult::kTruncated:
      findings.warn(value.truncated,
                    "the " + name +
                        " printed on the machine-readable page is TRUNCATED by the page layout (" +
                        std::to_string(compared.printedCharacters) + " of " +
                        std::to_string(compared.carriedCharacters) +
                        " characters). Hand transcription is not possible; the machine-readable "
                        "payload itself is complete.");
      break;
    case PrintedValueResult::kDiffers:
      findings.fail(
          value.differs,
          "the " + name +
              " printed on the machine-readable page is not the one carried in this document's "
              "payload. A record that shows a reader one value and hands a tool another cannot "
              "be relied on.");
      break;
  }
  return {value.rowName, compared.result, compared.printedCharacters, compared.carriedCharacters};
}

}  // namespace

std::vector<CrossCheckRow> crossCheckPrintedRecord(const PdfSource& document, const Seal& seal,
                                                   std::int64_t humanPageCount,
                                                   std::string_view documentFingerprint,
                                                   outcome::Findings& findings) {
  // A seal read from the printed page would only be compared with itself.
  if (seal.source != SealSource::kFromAttributes) return {};

  // With H at or beyond the page count there is no machine-readable page;
  // the check then runs on the empty text and reports every value as not
  // read back. That case always comes with a layout or page count failure.
  // The last reader of those pages: each is taken, not kept by the document.
  const JoinedText machinePages =
      takeJoinedPageText(document, std::max<std::int64_t>(0, humanPageCount));
  const std::string_view machineText = machinePages.view();

  using outcome::FindingCode;
  const std::array<PrintedValue, 4> values = {{
      {"signed manifest", kManifestSuffix, viewOf(seal.manifestText),
       seal.manifestBytes ? &*seal.manifestBytes : nullptr, "manifest",
       FindingCode::kPrintedManifestUnreadable, FindingCode::kPrintedManifestTruncated,
       FindingCode::kPrintedManifestDiffers},
      {"signature", kSignatureSuffix, viewOf(seal.signatureText), nullptr, "signature",
       FindingCode::kPrintedSignatureUnreadable, FindingCode::kPrintedSignatureTruncated,
       FindingCode::kPrintedSignatureDiffers},
      {"public key", kPublicKeySuffix, viewOf(seal.publicKeyText), nullptr, "publicKey",
       FindingCode::kPrintedKeyUnreadable, FindingCode::kPrintedKeyTruncated,
       FindingCode::kPrintedKeyDiffers},
      {"key fingerprint", kFingerprintSuffix, documentFingerprint, nullptr, "fingerprint",
       FindingCode::kPrintedFingerprintUnreadable, FindingCode::kPrintedFingerprintTruncated,
       FindingCode::kPrintedFingerprintDiffers},
  }};
  std::vector<CrossCheckRow> rows;
  for (const PrintedValue& value : values) rows.push_back(compareOne(value, machineText, findings));
  return rows;
}

}  // namespace kv::seal
