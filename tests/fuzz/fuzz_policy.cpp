// The auditor's policy file over any text, judged against any fields.
//
// Input: the policy text, then (after a 0x1E byte) "key=value" lines of a
// certificate's signed fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audit/policy.h"
#include "fuzz/audit_fuzz_support.h"
#include "fuzz/fuzz_support.h"

namespace {

using kv::fuzz::require;

// Cuts the text at each LF and splits a line at its first '=', so `a=b=c` gives the key `a` and
// the value `b=c`. A line without '=' is dropped; empty keys, empty values and repeated keys are
// kept in input order.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = 0;
  // When `at` equals the size, `substr` still gives an empty line, which has no '=' and adds
  // nothing; `at` then becomes size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    at = end + 1;
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = kv::fuzz::splitParts(data, size);
  const std::string& text = parts[0];
  const auto parsed = kv::audit::parsePolicy(text);
  if (const auto* error = std::get_if<kv::audit::Error>(&parsed)) {
    kv::fuzz::requireSoundRefusal(*error, text);
    return 0;
  }
  const kv::audit::Policy& policy = std::get<kv::audit::Policy>(parsed);
  for (const kv::audit::PolicyRule& rule : policy.rules) {
    require(rule.line >= 1 && rule.line <= kv::fuzz::lineCount(text), "a rule has its line");
  }
  // Without a separator there is no second part, so the policy is judged against no fields; parts
  // after the second are ignored.
  const auto fields = fieldsOf(parts.size() > 1 ? parts[1] : std::string());
  const kv::audit::PolicyOutcome outcome = kv::audit::judge(policy, fields);
  require(outcome.met == outcome.notMet.empty(), "met exactly when no rule is unmet");
  require(outcome.notMet.size() <= policy.rules.size(), "each rule is unmet at most once");
  // The same policy judges the same fields alike.
  const kv::audit::PolicyOutcome again = kv::audit::judge(policy, fields);
  require(again.notMet.size() == outcome.notMet.size(), "judging is deterministic");
  return 0;
}
