// The line of a text file that is not UTF-8, for the files a batch reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/unicode.h"

namespace kv::audit {

// The 1-based number of the first line (lines end at LF) that holds a byte
// sequence that is not well-formed UTF-8; absent when the whole text is.
inline std::optional<std::int64_t> firstLineNotUtf8(std::string_view text) {
  std::int64_t number = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (unicode::toUtf8(unicode::toScalars(line)) != line) return number;
    start = end + 1;
    ++number;
  }
  return std::nullopt;
}

}  // namespace kv::audit
