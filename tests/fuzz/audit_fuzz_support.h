// What the fuzz targets of the batch tool's readers share: the properties
// of a refusal, which names a line of the input.
#pragma once

#include <cstdint>
#include <string_view>

#include "audit/error.h"
#include "fuzz/fuzz_support.h"

namespace kv::fuzz {

// Lines of `text` as an editor numbers them: one more than its line feeds.
inline std::int64_t lineCount(std::string_view text) {
  std::int64_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// A reader's refusal of `text`: it names a line of it, says why, and is safe
// to print.
inline void requireSoundRefusal(const audit::Error& error, std::string_view text) {
  require(error.line >= 1 && error.line <= lineCount(text), "a refusal names a line of the file");
  require(!error.message.empty(), "a refusal says why");
  require(isTerminalSafe(error.message), "a refusal is terminal-safe");
}

}  // namespace kv::fuzz
