#include "seal/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::seal {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

struct DecodeCase {
  const char* text;
  std::optional<std::string> bytes;  // absent: the text must be refused
};

TEST(Base64, DecodesExactlyTheStrictForm) {
  const DecodeCase cases[] = {
      {"", std::string()},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      // Unused low bits of the last group are not checked: "Zh==" and "Zm9=" carry
      // the same bytes as "Zg==" and "Zm8=".
      {"Zh==", "f"},
      {"Zm9=", "fo"},
      // Length not a multiple of four: no implied padding.
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zm9vY", std::nullopt},
      // "=" anywhere but the last one or two characters.
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"Zg=a", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zm8=", std::nullopt},
      {"=Zm8", std::nullopt},
      // White space of any kind, and characters of other alphabets.
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {"Zm9vYmFy\r\n", std::nullopt},
      {"Zm9vYmF\t", std::nullopt},
      {"-_-_", std::nullopt},
      {"Zm9.", std::nullopt},
      {"Zm9v\xc3\xa9==", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decodeBase64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, bytesOf(*c.bytes));
    } else {
      EXPECT_FALSE(decoded.has_value());
    }
  }
}

TEST(Base64, RefusesEmbeddedNul) {
  EXPECT_FALSE(decodeBase64(std::string_view("Zm\0v", 4)).has_value());
}

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
  EXPECT_EQ(encodeBase64({}), "");
  EXPECT_EQ(encodeBase64(bytesOf("f")), "Zg==");
  EXPECT_EQ(encodeBase64(bytesOf("fo")), "Zm8=");
  EXPECT_EQ(encodeBase64(bytesOf("foo")), "Zm9v");
  EXPECT_EQ(encodeBase64(bytesOf("foobar")), "Zm9vYmFy");

  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t length = 0; length <= all.size(); length += 85) {
    const std::vector<std::uint8_t> prefix(all.begin(), all.begin() + length);
    SCOPED_TRACE(length);
    const auto decoded = decodeBase64(encodeBase64(prefix));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, prefix);
  }
}

TEST(Base64, ReadsTheEncodingOneCharacterAtATime) {
  const std::vector<std::uint8_t> all = bytesOf("any carnal pleasure, \xFF\x00\x80");
  for (std::size_t length = 0; length <= all.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> prefix(all.begin(), all.begin() + length);
    const std::string text = encodeBase64(prefix);
    ASSERT_EQ(base64Length(length), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(base64Character(prefix, i), text[i]);
    EXPECT_TRUE(isEncodingOf(text, prefix));
  }
  // Unused bits set in the last group: the same bytes, but another text.
  EXPECT_EQ(decodeBase64("Zh=="), bytesOf("f"));
  EXPECT_FALSE(isEncodingOf("Zh==", bytesOf("f")));
  EXPECT_EQ(decodeBase64("Zm9="), bytesOf("fo"));
  EXPECT_FALSE(isEncodingOf("Zm9=", bytesOf("fo")));
  EXPECT_FALSE(isEncodingOf("Zm8", bytesOf("fo")));
  EXPECT_FALSE(isEncodingOf("Zm8=Zm8=", bytesOf("fo")));
}

}  // namespace
}  // namespace kv::seal
