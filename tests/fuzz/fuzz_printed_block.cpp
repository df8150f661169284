// The printed-block reader over any text.
//
// Input: the text, read with every label suffix in use; when it holds a 0x1E
// byte, what comes before it is also tried as a label suffix of its own over
// what comes after. For ASCII input, where normalisation changes nothing and
// every character is one byte, the result is compared with a plain reading of
// the rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/unicode.h"
#include "seal/printed_block.h"

namespace {

using kv::fuzz::require;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII White_Space characters are TAB, LF, VT, FF, CR and SPACE.
std::optional<std::string> plainReading(std::string_view suffix, std::string_view text) {
  const std::size_t found = text.find(suffix);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t tail = found + suffix.size();
  std::size_t end = text.size();
  for (std::string_view label : kv::seal::kSectionLabels) {
    end = std::min(end, text.find(label, tail));
  }
  std::string block;
  for (char c : text.substr(tail, end - tail)) {
    if (std::string_view("\t\n\v\f\r ").find(c) == std::string_view::npos) block += c;
  }
  if (block.empty()) return std::nullopt;
  return block;
}

void readWith(std::string_view suffix, std::string_view text) {
  const std::optional<std::string> block = kv::seal::readPrintedBlock(suffix, text);
  if (isAscii(text) && isAscii(suffix)) {
    require(block == plainReading(suffix, text), "ASCII text reads as the rules say");
  }
  if (!block) return;
  require(!block->empty(), "a block that is present is not empty");
  // White space is a user-perceived character whose first scalar has the
  // property; a White_Space scalar inside another character stays.
  const std::vector<std::size_t> bounds = kv::unicode::graphemeBoundaries(*block);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::u32string first = kv::unicode::toScalars(
        std::string_view(*block).substr(bounds[i], bounds[i + 1] - bounds[i]));
    require(!kv::unicode::isWhiteSpace(first.front()), "a block holds no white space");
  }
  require(kv::seal::removeWhiteSpace(*block) == *block,
          "removing white space a second time changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view suffix :
       {kv::seal::kManifestSuffix, kv::seal::kManifestFallbackSuffix, kv::seal::kSignatureSuffix,
        kv::seal::kPublicKeySuffix, kv::seal::kFingerprintSuffix}) {
    readWith(suffix, text);
  }
  const std::size_t cut = text.find(kv::fuzz::kPartSeparator);
  if (cut != std::string_view::npos && cut > 0) readWith(text.substr(0, cut), text.substr(cut + 1));
  return 0;
}
