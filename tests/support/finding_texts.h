// The texts and code names of recorded findings, for comparing with a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outcome/findings.h"

namespace kv::testing {

inline std::vector<std::string> textsOf(const std::vector<outcome::Finding>& findings) {
  std::vector<std::string> texts;
  for (const outcome::Finding& finding : findings) texts.push_back(finding.text);
  return texts;
}

inline std::vector<std::string_view> codesOf(const std::vector<outcome::Finding>& findings) {
  std::vector<std::string_view> codes;
  for (const outcome::Finding& finding : findings) codes.push_back(outcome::codeName(finding.code));
  return codes;
}

}  // namespace kv::testing
