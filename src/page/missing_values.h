// Advisory: signed values the signed page showed that the declared page text
// no longer contains.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"

namespace kv::page {

// Entries "key = value" (value as stored), ascending by key in NFC scalar
// order. Placeholders and values shorter than six characters once
// canonicalised are never looked for; pageCanonicalText is skipped. Entries
// are not made terminal-safe: the printer passes each through shown().
std::vector<std::string> missingSignedValues(std::string_view signedText,
                                             std::string_view declaredCanonical,
                                             const manifest::Manifest& manifest);

}  // namespace kv::page
