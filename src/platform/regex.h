// Regular expressions that run in time linear in the text, whatever the
// pattern: a pattern written by an auditor is matched against values written
// by whoever made the document, so neither side may make a match run for ever.
// Implemented over RE2; nothing here includes an RE2 header.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kv::regex {

// A compiled pattern. Only compile() makes one, so a Pattern is always usable;
// copies share the compiled program, which is never modified after compile()
// and may be used from several threads at once.
class Pattern {
 public:
  struct Program;

  // Whether the pattern matches anywhere in `text` (a search: the pattern is
  // anchored only where it says ^, $, \A or \z itself). `text` is read as UTF-8;
  // an ill-formed byte matches no character class, only itself as a byte.
  bool search(std::string_view text) const;

 private:
  friend std::variant<Pattern, std::string> compile(std::string_view pattern);
  explicit Pattern(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

// Compiles `pattern` (RE2 syntax, UTF-8, case-sensitive unless it says (?i)).
// A pattern that does not compile, or whose program would exceed a fixed
// memory budget of a few megabytes, gives the library's reason as text, e.g.
// "missing ): (a".
std::variant<Pattern, std::string> compile(std::string_view pattern);

}  // namespace kv::regex
