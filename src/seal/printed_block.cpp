#include "seal/printed_block.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/unicode.h"

namespace kv::seal {
namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> readPrintedBlock(std::string_view labelSuffix, std::string_view text) {
  return readPrintedBlockFromNfc(labelSuffix, unicode::toNfc(text));
}

std::optional<std::string> readPrintedBlockFromNfc(std::string_view labelSuffix,
                                                   std::string_view nfcText) {
  // Canonically equivalent sequences have the same NFC form, so after one
  // normalisation of each side a byte search matches exactly those. The
  // section labels are ASCII and therefore already in NFC.
  const std::string suffix = unicode::toNfc(labelSuffix);
  const std::string_view all(nfcText);
  const std::size_t found = all.find(suffix);
  if (found == std::string_view::npos) return std::nullopt;

  const std::size_t tailStart = found + suffix.size();
  std::size_t blockEnd = all.size();
  for (std::string_view label : kSectionLabels) {
    const std::size_t at = all.find(label, tailStart);
    if (at != std::string_view::npos) blockEnd = std::min(blockEnd, at);
  }

  std::string block = removeWhiteSpace(all.substr(tailStart, blockEnd - tailStart));
  if (block.empty()) return std::nullopt;
  return block;
}

std::string removeWhiteSpace(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Base64 and fingerprints are ASCII. There every character is one byte, a
  // CR LF pair is white space as a whole, and no character can fuse with
  // another, so the bytes are filtered directly.
  if (isAscii(text)) {
    // The ASCII White_Space characters: TAB, LF, VT, FF, CR and SPACE.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (std::size_t i = 0; i < text.size();) {
      std::size_t run = i;
      while (run < text.size() && !isSpace(text[run])) ++run;
      kept.append(text, i, run - i);
      while (run < text.size() && isSpace(text[run])) ++run;
      i = run;
    }
    return kept;
  }
  const std::vector<std::size_t> boundaries = unicode::graphemeBoundaries(text);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view cluster = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    if (isAscii(cluster)) {
      if (!unicode::isWhiteSpace(static_cast<unsigned char>(cluster.front()))) kept += cluster;
      continue;
    }
    // Re-encoding yields the same bytes for well-formed text and U+FFFD for
    // ill-formed bytes, so that what is left cannot fuse into new characters
    // once the white space between them is gone.
    const std::u32string scalars = unicode::toScalars(cluster);
    if (!unicode::isWhiteSpace(scalars.front())) kept += unicode::toUtf8(scalars);
  }
  return kept;
}

}  // namespace kv::seal
