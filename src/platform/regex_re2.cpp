// The regular-expression binding over RE2.
//
// RE2 compiles a pattern to an automaton and never backtracks, so a match
// takes time linear in the text for every pattern. What a pattern can still
// cost is memory for its program and for the lazily built DFA; max_mem bounds
// both, a pattern too big for it fails to compile, and a DFA that runs out of
// its share falls back to a slower but still linear search. Captures are
// never needed here, so they are switched off, which keeps every search on the
// DFA. RE2 logs compile errors to standard error unless told not to; the error
// is returned instead.
#include <re2/re2.h>

#include <cstdint>

#include "platform/regex.h"

namespace kv::regex {

struct Pattern::Program {
  explicit Program(std::string_view pattern, const RE2::Options& options)
      : re(re2::StringPiece(pattern.data(), pattern.size()), options) {}
  RE2 re;
};

namespace {

constexpr std::int64_t kMaxMemory = 8 << 20;

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_never_capture(true);
  o.set_max_mem(kMaxMemory);
  return o;
}

}  // namespace

bool Pattern::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), program_->re);
}

std::variant<Pattern, std::string> compile(std::string_view pattern) {
  auto program = std::make_shared<const Pattern::Program>(pattern, options());
  if (!program->re.ok()) {
    return program->re.error();  // already names the fragment, e.g. "missing ): (a"
  }
  return Pattern(std::move(program));
}

}  // namespace kv::regex
