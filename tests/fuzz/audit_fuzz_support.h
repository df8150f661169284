// What the fuzz targets of the batch tool's readers share: counting the
// lines of an input, for the line a refusal names.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::fuzz {

// Lines of `text` as an editor numbers them: one more than its line feeds.
inline std::int64_t lineCount(std::string_view text) {
  std::int64_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace kv::fuzz
