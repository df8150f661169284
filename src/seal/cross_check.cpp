#include "seal/cross_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "seal/printed_block.h"

namespace kv::seal {
namespace {

struct PrintedValue {
  std::string_view name;  // inserted in the finding texts
  std::string_view labelSuffix;
  std::string_view carried;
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

CrossCheckRow compareOne(const PrintedValue& value, std::string_view machineText,
                         outcome::Findings& findings) {
  const std::string name(value.name);
  std::optional<std::string> printed = readPrintedBlock(value.labelSuffix, machineText);
  if (!printed) {
    findings.warn(
        value.unreadable,
        "the " + name +
            " printed on the machine-readable page could not be read back, so a recipient "
            "transcribing it by hand cannot reach the answer this tool did.");
    return {value.rowName, PrintedValueResult::kUnreadable};
  }
  // The page prints values wrapped and the fingerprint in groups; only the
  // characters are compared.
  std::string storage;
  const std::string_view carried = withoutWhiteSpace(value.carried, storage);
  if (unicode::canonicallyEqual(*printed, carried)) return {value.rowName};
  // Truncation is recognised by the prefix relation alone: a printed value
  // that ends in a mark of its own ("...") is a different value.
  if (isProperPrefix(*printed, carried)) {
    const std::size_t printedCharacters = unicode::graphemeCount(*printed);
    const std::size_t carriedCharacters = unicode::graphemeCount(carried);
    findings.warn(
        value.truncated,
        "the " + name + " printed on the machine-readable page is TRUNCATED by the page layout (" +
            std::to_string(printedCharacters) + " of " + std::to_string(carriedCharacters) +
            " characters). Hand transcription is not possible; the machine-readable payload "
            "itself is complete.");
    return {value.rowName, PrintedValueResult::kTruncated, printedCharacters, carriedCharacters};
  }
  findings.fail(
      value.differs,
      "the " + name +
          " printed on the machine-readable page is not the one carried in this document's "
          "payload. A record that shows a reader one value and hands a tool another cannot be "
          "relied on.");
  return {value.rowName, PrintedValueResult::kDiffers};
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
      {"signed manifest", kManifestSuffix, viewOf(seal.manifestText), "manifest",
       FindingCode::kPrintedManifestUnreadable, FindingCode::kPrintedManifestTruncated,
       FindingCode::kPrintedManifestDiffers},
      {"signature", kSignatureSuffix, viewOf(seal.signatureText), "signature",
       FindingCode::kPrintedSignatureUnreadable, FindingCode::kPrintedSignatureTruncated,
       FindingCode::kPrintedSignatureDiffers},
      {"public key", kPublicKeySuffix, viewOf(seal.publicKeyText), "publicKey",
       FindingCode::kPrintedKeyUnreadable, FindingCode::kPrintedKeyTruncated,
       FindingCode::kPrintedKeyDiffers},
      {"key fingerprint", kFingerprintSuffix, documentFingerprint, "fingerprint",
       FindingCode::kPrintedFingerprintUnreadable, FindingCode::kPrintedFingerprintTruncated,
       FindingCode::kPrintedFingerprintDiffers},
  }};
  std::vector<CrossCheckRow> rows;
  for (const PrintedValue& value : values) rows.push_back(compareOne(value, machineText, findings));
  return rows;
}

}  // namespace kv::seal
