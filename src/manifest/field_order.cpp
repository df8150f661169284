#include "manifest/field_order.h"

#include <algorithm>

#include "platform/unicode.h"

namespace kv::manifest {
namespace {

// UTF-8 byte order is scalar order; compared as unsigned bytes, and
// lexicographical_compare puts a proper prefix first.
bool nfcLess(std::string_view na, std::string_view nb) {
  return std::lexicographical_compare(
      na.begin(), na.end(), nb.begin(), nb.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

bool keyLess(std::string_view a, std::string_view b) {
  return nfcLess(unicode::toNfc(a), unicode::toNfc(b));
}

std::vector<const std::pair<std::string, std::string>*> fieldsInKeyOrder(
    const manifest::Manifest& manifest) {
  // Each key normalised once rather than in every comparison of the sort.
  struct Entry {
    std::string nfcKey;
    const std::pair<std::string, std::string>* field;
  };
  std::vector<Entry> entries;
  entries.reserve(manifest.fields.size());
  for (const auto& field : manifest.fields)
    entries.push_back({unicode::toNfc(field.first), &field});
  // Stable, so two keys with the same NFC form keep their document order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return nfcLess(a.nfcKey, b.nfcKey); });
  std::vector<const std::pair<std::string, std::string>*> fields;
  fields.reserve(entries.size());
  for (const Entry& entry : entries) fields.push_back(entry.field);
  return fields;
}

}  // namespace kv::manifest
