#include "report/listing.h"

#include "manifest/field_order.h"
#include "platform/unicode.h"

namespace kv::report {
namespace {

constexpr std::size_t kKeyColumn = 24;      // key and gap together, for keys up to 23 characters
constexpr std::size_t kPreviewLength = 96;  // characters of the signed page text shown by default

// The value as the listing prints it. Only the signed page text is cut, and
// only on a character boundary, so a letter is never parted from its accent.
std::string listedValue(std::string_view key, std::string_view value, bool showPageText) {
  if (showPageText || !unicode::canonicallyEqual(key, manifest::kPageCanonicalText)) {
    return shown(value);
  }
  // Counted and cut without a table of every boundary: the text can be long.
  const std::size_t length = unicode::graphemeCount(value);
  if (length <= kPreviewLength) return shown(value);
  const std::size_t cut = unicode::graphemePrefixLength(value, kPreviewLength);
  return shown(value.substr(0, cut)) + "\u2026 (" + std::to_string(length) +
         " characters; --show-page-text prints it all)";
}

}  // namespace

void printManifestListing(Report& report, const manifest::Manifest& manifest, bool showPageText) {
  report.line("--- signed manifest, every field ---");

  for (const auto* field : manifest::fieldsInKeyOrder(manifest)) {
    const auto& [key, value] = *field;
    // The gap is measured on the key as stored; shown() only lengthens a key
    // that carries control bytes, which no genuine manifest does.
    const std::size_t keyLength = unicode::graphemeCount(key);
    const std::size_t gap = keyLength < kKeyColumn ? kKeyColumn - keyLength : 1;
    std::string line = "  " + shown(key);
    line.append(gap, ' ');
    line += listedValue(key, value, showPageText);
    report.line(line);
  }
  report.blankLine();
}

}  // namespace kv::report
