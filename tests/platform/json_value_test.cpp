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

}  // namespace
}  // namespace kv::json
