// The exact text a run of kavelorne-verify writes, rendered from its record.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "report/verification.h"

namespace kv::report {

// The usage text, without its final newline.
extern const std::string_view kUsageText;

// What the run writes to each stream. For the fatal ending `out` is empty and
// `err` is one "error: " line; for every other ending `err` is empty.
struct RenderedText {
  std::string out;
  std::string err;
};
RenderedText renderTextStrings(const Verification& verification);

// Renders the whole text first, then writes each stream in one piece, so a
// failure while rendering leaves both streams untouched.
void renderText(const Verification& verification, std::ostream& out, std::ostream& err);

// The text of the report's "VERDICT: " line after that prefix, e.g.
// "ALTERED." or "UNALTERED SINCE SIGNING (SIGNER NOT ESTABLISHED)."; absent
// for the usage and fatal endings, which have no verdict.
std::optional<std::string_view> verdictHeadline(const Verification& verification);

}  // namespace kv::report
