// The order in which a manifest's fields are listed and searched.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/manifest.h"

namespace kv::manifest {

// Keys ordered by the scalar values of their NFC forms (a proper prefix first).
bool keyLess(std::string_view a, std::string_view b);

// The manifest's fields sorted by keyLess, keys with the same NFC form in
// document order; the pointers are into `manifest`. Each key is normalised
// once, so a manifest of many fields sorts in O(n log n) comparisons of bytes.
std::vector<const std::pair<std::string, std::string>*> fieldsInKeyOrder(const Manifest& manifest);

}  // namespace kv::manifest
