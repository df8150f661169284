#include "seal/printed_block.h"

#include <cstddef>
#include <vector>

#include "platform/unicode.h"

namespace kv::seal {
std::optional<std::string_view> findPrintedBlock(std::string_view labelSuffix,
                                                 std::string_view text) {
  const std::optional<unicode::TextSpan> suffix = unicode::findText(text, labelSuffix);
  if (!suffix) return std::nullopt;

  const std::size_t tailStart = suffix->end;
  std::size_t blockEnd = text.size();
  if (std::optional<unicode::TextSpan> label =
          unicode::findFirstOf(text, kSectionLabels, tailStart)) {
    blockEnd = label->begin;
  }
  return text.substr(tailStart, blockEnd - tailStart);
}

std::optional<std::string> readPrintedBlock(std::string_view labelSuffix, std::string_view text) {
  const std::optional<std::string_view> found = findPrintedBlock(labelSuffix, text);
  if (!found) return std::nullopt;
  std::string block = removeWhiteSpace(*found);
  if (block.empty()) return std::nullopt;
  return block;
}

std::string removeWhiteSpace(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Base64 and fingerprints are ASCII. There every character is one byte, a
  // CR LF pair is white space as a whole, and no character can fuse with
  // another, so the bytes are filtered directly.
  if (unicode::isAsciiOnly(text)) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t run = i;
      while (run < text.size() && !unicode::isAsciiWhiteSpace(text[run])) ++run;
      kept.append(text, i, run - i);
      while (run < text.size() && unicode::isAsciiWhiteSpace(text[run])) ++run;
      i = run;
    }
    return kept;
  }
  const std::vector<std::size_t> boundaries = unicode::graphemeBoundaries(text);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view cluster = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    if (unicode::isAsciiOnly(cluster)) {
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
