#include "platform/json_value.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

// Every ASCII byte is written as one line always writes it: the short escapes
// where JSON has one, \u00XX (lower case) for the other controls, the rest as
// itself; and a text that is not ASCII is written as the same line too.
TEST(JsonValue, EachAsciiByteIsEscapedAsTheFormatWants) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    std::string expected;
    switch (c) {
      case '"':
        expected = "\\\"";
        break;
      case '\\':
        expected = "\\\\";
        break;
      case '\b':
        expected = "\\b";
        break;
      case '\f':
        expected = "\\f";
        break;
      case '\n':
        expected = "\\n";
        break;
      case '\r':
        expected = "\\r";
        break;
      case '\t':
        expected = "\\t";
        break;
      default:
        if (byte < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          expected = std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 15];
        } else {
          expected = std::string(1, c);
        }
    }
    Value v = Value::object();
    v.set(std::string("k") + c, std::string("a") + c + "b");
    EXPECT_EQ(write(v), "{\"k" + expected + "\":\"a" + expected + "b\"}") << byte;
    std::optional<Value> back = parse(write(v));
    ASSERT_TRUE(back) << byte;
    EXPECT_EQ(write(*back), write(v));
  }
  Value v = Value::array();
  v.push("caf\xC3\xA9 \"\n\xF0\x9F\x98\x80\xE2\x80\xA8\x7F");
  v.push(std::int64_t{-9223372036854775807 - 1});
  v.push(2.5);
  v.push(Value());
  v.push(false);
  EXPECT_EQ(write(v),
            "[\"caf\xC3\xA9 \\\"\\n\xF0\x9F\x98\x80\xE2\x80\xA8\x7F\",-9223372036854775808,2.5,null,"
            "false]");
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

// verbatim() reads texts itself; parse() is the reference it must agree with
// on every text of one line: cases at each edge of the grammar, then random
// changes to a text that holds every kind of token.
TEST(JsonValue, VerbatimAcceptsExactlyWhatParseAcceptsOnOneLine) {
  const auto agree = [](const std::string& text) {
    const bool oneLine = text.find_first_of("\n\r") == std::string::npos;
    EXPECT_EQ(verbatim(text).has_value(), oneLine && parse(text).has_value()) << text;
  };
  const char* edges[] = {
      "0", "-0", "01", "1.", ".5", "1e", "1e+", "1E-7", "-", "--1", "2.5e308", "1e309",
      "9223372036854775807", "9223372036854775808", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "true", "tru",
      "nul", "null ", " \t[ 1 , 2 ]\t", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "[,]",
      "\"\\u00e9\"", "\"\\u00G9\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"",
      "\"\\ude00\"", "\"\\ud83dx\"", "\"\\q\"", "\"\t\"", "\"\xC3\xA9\"",
      "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xE2\x82\"", "\"abc", "[1]]", "{}{}", "", "   "};
  for (const char* text : edges) agree(text);
  agree(std::string(64, '[') + std::string(64, ']'));
  agree(std::string(65, '[') + std::string(65, ']'));
  agree(std::string("[\"a\0\"]", 6));

  const std::string base =
      R"({"a":[1,-2.5e3,true,false,null,{"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}],)"
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\":9223372036854775807}";
  agree(base);
  // Every character that means something to the grammar, NUL and bytes of
  // UTF-8 (leading, continuing and never valid) among them.
  static constexpr char kAlphabet[] =
      "{}[]\":,\\ \t\nu0123456789.eE+-abfnrtl\x00\x1f\x80\xBF\xC3\xE2\xED\xF0\xF4\xFF";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    agree(text);
  }
}

}  // namespace
}  // namespace kv::json
