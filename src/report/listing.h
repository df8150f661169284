// Every field of the signed manifest, for comparison by eye.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "report/report.h"

namespace kv::report {

// Keys ordered by the scalar values of their NFC forms (a proper prefix first).
bool keyLess(std::string_view a, std::string_view b);

// The manifest's fields sorted by keyLess, keys with the same NFC form in
// document order; the pointers are into `manifest`. Each key is normalised
// once, so a manifest of many fields sorts in O(n log n) comparisons of bytes.
std::vector<const std::pair<std::string, std::string>*> fieldsInKeyOrder(
    const manifest::Manifest& manifest);

// Heading, one line per field in key order, one empty line. The signed page
// text is cut to a 96-character preview unless `showPageText`. Keys and
// values are printed shown(); gaps, cuts and counts are taken on them as stored.
void printManifestListing(Report& report, const manifest::Manifest& manifest, bool showPageText);

}  // namespace kv::report
