#include "platform/json_value.h"

#include <gtest/gtest.h>

namespace kv::json {
namespace {

TEST(JsonValue, WritesMembersInInsertionOrderAndRoundTrips) {
  Value v = Value::object();
  v.set("z", "last letter");
  v.set("a", std::int64_t{-7});
  v.set("list", Value::array()).push(true);
  v.set("z", "replaced in place");
  const std::string text = write(v);
  EXPECT_EQ(text, R"({"z":"replaced in place","a":-7,"list":[true]})");
  std::optional<Value> back = parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(write(*back), text);
  EXPECT_EQ(back->findString("z"), "replaced in place");
  EXPECT_EQ(back->find("a")->asInteger(), -7);
}

TEST(JsonValue, ARepeatedMemberKeepsItsPlaceAndTheLastValue) {
  std::optional<Value> v = parse(R"({"a":1,"b":{"c":[2,{"d":null}]},"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), R"({"a":3,"b":{"c":[2,{"d":null}]}})");
}

TEST(JsonValue, DocumentBytesAreEscapedAndMadeValidUtf8) {
  Value v = Value::object();
  v.set("k", std::string("<\x1b[8m\"\\\xff") + "\n");
  EXPECT_EQ(write(v), "{\"k\":\"<\\u001b[8m\\\"\\\\\xEF\xBF\xBD\\n\"}");
}

TEST(JsonValue, RefusesWhatItCannotRepresent) {
  const char* cases[] = {"", "{", "[1,]", "\"\xff\"", "1e400", "{\"a\":1}x"};
  for (const char* text : cases) EXPECT_FALSE(parse(text)) << text;
  EXPECT_FALSE(parse(std::string(100, '[') + std::string(100, ']')));
  EXPECT_TRUE(parse(std::string(10, '[') + std::string(10, ']')));
  EXPECT_FALSE(parse(std::string("{\"a\":\"b\"}\0", 10)));
}

// The value's own bytes, for copying a worker's verification into a line:
// brackets and quotes inside strings do not end it, and any doubt about which
// member the parser kept gives nothing.
TEST(JsonValue, MemberTextIsTheValueAsWrittenOnlyWhenTheMemberIsUnique) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> member;
  } cases[] = {
      {R"({"a":1,"v":{"x":"}\"{]","y":[1,{"z":[]}]},"b":"c"})",
       R"({"x":"}\"{]","y":[1,{"z":[]}]})"},
      {R"( { "v" : [1, 2] , "w":3 } )", "[1, 2]"},
      {R"({"v":-1.5e3})", "-1.5e3"},
      {R"({"w":{},"v":"s\\\"q"})", R"("s\\\"q")"},
      {R"({"v":null,"w":true})", "null"},
      {R"({"a":{"v":1}})", std::nullopt},
      {R"({"v":1,"v":2})", std::nullopt},
      {R"({"v":1,"\u0076":2})", std::nullopt},
      {R"([{"v":1}])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(parse(c.text)) << c.text;
    EXPECT_EQ(memberText(c.text, "v"), c.member) << c.text;
  }
}

}  // namespace
}  // namespace kv::json
