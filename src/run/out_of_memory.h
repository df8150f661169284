// The fatal message of a run that ran out of memory.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace kv::run {

// Without "error: ": the path as the user typed it, made terminal-safe.
inline std::string outOfMemoryMessage(std::string_view certificatePath) {
  return "ran out of memory while reading '" + report::shown(certificatePath) + "'.";
}

}  // namespace kv::run
