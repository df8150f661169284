// The code names of the ink check's findings, for comparing with a table.
#pragma once

#include <string>
#include <vector>

#include "ink/ink_check.h"

namespace kv::ink {

inline std::vector<std::string> codesOf(const std::vector<Finding>& findings) {
  std::vector<std::string> codes;
  for (const Finding& f : findings) codes.emplace_back(codeName(f.code));
  return codes;
}

}  // namespace kv::ink
