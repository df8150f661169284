/*
 * Runs tables of patterns through compile(), which yields either a Pattern to search with or a
 * string giving the reason for refusal.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::regex {
namespace {

// EXPECT_TRUE logs the pattern but does not stop, so on a refused one std::get then throws
// std::bad_variant_access.
Pattern compiled(const std::string& pattern) {
  auto result = compile(pattern);
  EXPECT_TRUE(std::holds_alternative<Pattern>(result)) << pattern;
  return std::get<Pattern>(std::move(result));
}

TEST(Regex, SearchesUnlessThePatternAnchors) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"Purge", "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)", true},
      {"^Purge", "NIST SP 800-88 Rev. 1 Purge", false},
      {"^NIST.*\\)$", "NIST SP 800-88 (x)", true},
      {"purge", "Purge", false},
      {"(?i)purge", "Purge", true},
      {"^.$", "\xC3\xA9", true},  // one character, two bytes: UTF-8 mode
      {"^\\pL+$",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compiled(c.pattern).search(c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

// The last row repeats a letter class 100 * 10 = 1000 times: no single count is refused as 1001
// is, but the compiled whole is too large.
TEST(Regex, RefusesWhatDoesNotCompileOrIsTooBig) {
  struct Case {
    const char* pattern;
    const char* reason;
  } cases[] = {
      {"(a", "missing ): (a"},
      {"a{1001}", "invalid repetition size: {1001}"},
      {"(\\pL{100}){10}", "pattern too large - compile failed"},
  };
  for (const auto& c : cases) {
    const auto result = compile(c.pattern);
    // Must be an ASSERT: std::get below would throw if the pattern had compiled.
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.pattern;
    EXPECT_EQ(std::get<std::string>(result), c.reason);
  }
}

}  // namespace
}  // namespace kv::regex
