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

// A text passed through: checked as parse() checks it, then written back as
// it is, inside a tree or alone, never rebuilt; a line break is refused, so
// no output line can be split by one.
TEST(JsonValue, VerbatimTextsAreCheckedThenWrittenAsTheyAre) {
  const std::string text = R"({"b":[1,2.5,"\u00e9\n",null],"a":{"x":true}})";
  std::optional<Value> kept = verbatim(text);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind(), Value::Kind::kVerbatim);
  EXPECT_EQ(kept->asString(), "");
  EXPECT_EQ(kept->find("a"), nullptr);
  Value v = Value::object();
  v.set("first", "<\x01>");
  v.set("kept", *kept);
  v.set("list", Value::array()).push(*kept);
  EXPECT_EQ(write(v), std::string(R"({"first":"<\u0001>","kept":)") + text + R"(,"list":[)" + text +
                          "]}");
  EXPECT_EQ(write(*kept), text);
  // Pretty-printed, the text is indented with the rest.
  Value tree = *parse(text);
  Value pretty = Value::object();
  pretty.set("kept", tree);
  Value prettyVerbatim = Value::object();
  prettyVerbatim.set("kept", *kept);
  EXPECT_EQ(write(prettyVerbatim, 2), write(pretty, 2));

  const char* refused[] = {"",       "{",         "[1,]", "\"\xff\"", "1e400", "{\"a\":1}x",
                           "1 2",    "{\"a\":\n1}", "[1]\r", "18446744073709551615"};
  for (const char* bad : refused) EXPECT_FALSE(verbatim(bad)) << bad;
  EXPECT_FALSE(verbatim(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(verbatim(std::string("{}\0", 3)));
}

}  // namespace
}  // namespace kv::json
