/*
 * Builds one error sentence from a subject, an optional line number and a message, adding missing
 * punctuation.
 */
#include "audit/error.h"

namespace kv::audit {

std::string describe(std::string_view what, const Error& error) {
  std::string text(what);
  if (error.line > 0) text += ", line " + std::to_string(error.line);
  if (!text.empty()) text += ": ";
  text += error.message;
  if (!text.ends_with('.')) text += '.';
  return text;
}

}  // namespace kv::audit
