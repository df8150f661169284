/*
 * Tests the parser that accepts one flat JSON object whose values are all strings and gives
 * nothing for other input. The refused texts share one table, while accepted texts are compared
 * member by member after their escapes are resolved. Deep nesting has its own test, because a
 * failure there could crash the process instead of returning a wrong result.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::json {
namespace {

// The text is a std::string so that it can hold a NUL: those cases pass the length, such as 10 for
// the nine bytes of the object and the NUL behind it.
struct RefusedCase {
  const char* name;
  std::string text;
};

TEST(ParseObjectOfStrings, RefusesEverythingButOneObjectOfStrings) {
  const RefusedCase cases[] = {
      {"empty input", ""},
      {"white space only", " \n\t"},
      {"array", R"(["a"])"},
      {"bare string", R"("a")"},
      {"bare number", "4"},
      {"literal", "null"},
      {"number value", R"({"schemaVersion":4})"},
      {"boolean value", R"({"a":true})"},
      {"null value", R"({"a":null})"},
      {"nested object", R"({"a":{"b":"c"}})"},
      {"nested array", R"({"a":["b"]})"},
      {"non-string after strings", R"({"a":"b","c":1})"},
      {"trailing text", R"({"a":"b"} x)"},
      {"second object", R"({"a":"b"}{"c":"d"})"},
      {"trailing comma", R"({"a":"b",})"},
      {"single quotes", "{'a':'b'}"},
      {"line comment", "{\"a\":\"b\"} // note"},
      {"block comment", "/* note */{\"a\":\"b\"}"},
      {"duplicate name", R"({"a":"b","a":"b"})"},
      {"duplicate name via escape", R"({"a":"b","\u0061":"c"})"},
      {"unterminated", R"({"a":"b")"},
      {"invalid UTF-8 in value", "{\"a\":\"\xC3\x28\"}"},
      {"invalid UTF-8 in name", "{\"\xFF\":\"b\"}"},
      {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
      {"lone escaped surrogate", R"({"a":"\ud800"})"},
      {"raw control character", "{\"a\":\"x\ny\"}"},
      {"raw NUL after the object", std::string("{\"a\":\"b\"}\0", 10)},
      {"text hidden behind a NUL", std::string("{\"a\":\"b\"}\0{\"a\":1}", 17)},
      {"raw NUL inside a string", std::string("{\"a\":\"\0\"}", 9)},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":\"b\"}"},
      {"non-JSON white space", "\v{\"a\":\"b\"}"},
  };
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(parseObjectOfStrings(c.text), std::nullopt) << c.name;
  }
}

TEST(ParseObjectOfStrings, KeepsMembersInDocumentOrderWithEscapesResolved) {
  const std::optional<StringMembers> members = parseObjectOfStrings(
      " \r\n\t{\"z\" : \"1\", \"a\":\"line\\nbreak \\\"q\\\" \\u00e9\\ud83d\\ude00\", "
      "\"\":\"\"}\n ");
  ASSERT_TRUE(members.has_value());
  const StringMembers expected = {
      {"z", "1"},
      {"a", "line\nbreak \"q\" \xC3\xA9\xF0\x9F\x98\x80"},
      {"", ""},
  };
  EXPECT_EQ(*members, expected);
}

TEST(ParseObjectOfStrings, AcceptsEmptyObjectAndKeepsEscapedNul) {
  // An empty object is a success without members, which differs from std::nullopt.
  EXPECT_EQ(parseObjectOfStrings("{}"), StringMembers{});
  const std::optional<StringMembers> members = parseObjectOfStrings(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ(members->front().second, std::string("x\0y", 3));
}

TEST(ParseObjectOfStrings, NamesThatDifferOnlyInNormalisationAreDistinct) {
  // Names are matched exactly elsewhere, so they are distinct here too.
  const std::optional<StringMembers> members =
      parseObjectOfStrings("{\"\xC3\xA9\":\"1\",\"e\xCC\x81\":\"2\"}");
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->size(), 2u);
}

// Covers arrays left open, arrays closed properly, and nesting that starts inside a member's
// value.
TEST(ParseObjectOfStrings, DeepNestingStopsWithoutExhaustingTheStack) {
  const std::size_t depth = 100000;
  EXPECT_EQ(parseObjectOfStrings(std::string(depth, '[')), std::nullopt);
  EXPECT_EQ(parseObjectOfStrings(std::string(depth, '[') + std::string(depth, ']')), std::nullopt);
  EXPECT_EQ(parseObjectOfStrings("{\"a\":" + std::string(depth, '[')), std::nullopt);
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  EXPECT_EQ(parseObjectOfStrings(objects), std::nullopt);
}

}  // namespace
}  // namespace kv::json
