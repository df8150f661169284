// Advisory: signed values the signed page showed that the declared page text
// no longer contains.
#pragma once

#include <cstdint>
#include <memory>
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

class NeedleSet;

// The same list worked out while the declared text arrives, so the text is
// never held whole: feed the NFC form of the declared canonical text in
// pieces, in order, then ask for the entries with the signed text's NFC form.
class MissingValuesScan {
 public:
  explicit MissingValuesScan(const manifest::Manifest& manifest);
  ~MissingValuesScan();
  MissingValuesScan(const MissingValuesScan&) = delete;
  MissingValuesScan& operator=(const MissingValuesScan&) = delete;

  void feed(std::string_view declaredNfcPiece);
  std::vector<std::string> entries(std::string_view signedNfc) const;

 private:
  std::vector<const std::pair<std::string, std::string>*> candidates_;
  std::unique_ptr<NeedleSet> needles_;
  std::uint32_t state_ = 0;
  std::vector<std::uint8_t> reached_;
};

}  // namespace kv::page
