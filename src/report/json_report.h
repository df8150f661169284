// The record of a run as one JSON object, "kavelorne-verification/1"
// (doc/kavelorne-verification-json.md describes it, and
// doc/kavelorne-verification.schema.json is its schema).
#pragma once

#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "report/verification.h"

namespace kv::report {

inline constexpr std::string_view kJsonFormat = "kavelorne-verification/1";

// Values from the document and the command line are put in as they are:
// JSON's escaping takes the place of the terminal's shown(), and json::write
// turns ill-formed UTF-8 into U+FFFD. Sentences the report prints (finding
// texts, the not-performed reason) are the report's own text.
json::Value renderJson(const Verification& verification);

// renderJson written as one JSON text (one line when `indent` < 0).
std::string renderJsonText(const Verification& verification, int indent = -1);

// The names the JSON uses for the ending and the verdict.
std::string_view endingName(Ending ending);
std::string_view verdictName(outcome::VerdictKind verdict);

}  // namespace kv::report
