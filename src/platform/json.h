// Strict RFC 8259 reading of a JSON object whose member values are all strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::json {

using StringMembers = std::vector<std::pair<std::string, std::string>>;

// Parses `text` (UTF-8) as exactly one JSON text whose top level is an object
// and every member value a string; white space around it is allowed, nothing
// else. Members come back in document order with escapes resolved.
//
// Absent for anything else: a parse error, ill-formed UTF-8, a top level
// that is not an object, a value that is not a string, or a member name that
// occurs twice (which of the two values was meant would be ambiguous, and
// another reader of the same bytes may pick the other one). Never throws;
// nesting depth cannot exhaust the stack.
std::optional<StringMembers> parseObjectOfStrings(std::string_view text);

}  // namespace kv::json
