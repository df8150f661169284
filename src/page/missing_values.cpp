#include "page/missing_values.h"

#include <algorithm>
#include <array>
#include <functional>

#include "page/canon.h"
#include "platform/unicode.h"
#include "report/listing.h"

namespace kv::page {
namespace {

// Values an issuer writes when it has nothing to say; they would "go missing"
// from any page and mean nothing when they do.
constexpr std::array<std::string_view, 5> kPlaceholders = {"UNAVAILABLE", "NONE", "unknown", "none",
                                                           ""};

// Shorter values (a digit, "Yes", a date part) occur all over a page by chance,
// so their absence from it says nothing.
constexpr std::size_t kMinimumCharacters = 6;

bool isPlaceholder(std::string_view value) {
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), value) != kPlaceholders.end();
}

// `haystack` and `needle` are both in NFC, so a byte search is a search by
// canonical equivalence; UTF-8 being self-synchronising, a byte match always
// starts and ends on scalar boundaries.
bool contains(const std::string& haystack, const std::string& needle) {
  if (needle.size() > haystack.size()) return false;
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), searcher) != haystack.end();
}

}  // namespace

std::vector<std::string> missingSignedValues(std::string_view signedText,
                                             std::string_view declaredCanonical,
                                             const manifest::Manifest& manifest) {
  // Normalised once per call: the two page texts are long and every key is
  // tested against both.
  const std::string signedNfc = unicode::toNfc(signedText);
  const std::string declaredNfc = unicode::toNfc(declaredCanonical);

  std::vector<const std::pair<std::string, std::string>*> fields;
  fields.reserve(manifest.fields.size());
  for (const auto& field : manifest.fields) fields.push_back(&field);
  std::stable_sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) {
    return report::keyLess(a->first, b->first);
  });

  std::vector<std::string> entries;
  for (const auto* field : fields) {
    const auto& [key, value] = *field;
    if (key == manifest::kPageCanonicalText) continue;
    if (isPlaceholder(value)) continue;
    const std::string canonical = canonicalisePageText(value);
    if (unicode::graphemeCount(canonical) < kMinimumCharacters) continue;
    const std::string needle = unicode::toNfc(canonical);
    if (contains(signedNfc, needle) && !contains(declaredNfc, needle)) {
      entries.push_back(key + " = " + value);
    }
  }
  return entries;
}

}  // namespace kv::page
