#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <clocale>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::unicode {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Normalisation, NfkcUnfoldsCompatibilityFormsAndComposes) {
  const TextCase cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"\xEF\xAC\x81le", "file"},                                    // U+FB01 ligature
      {"\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C", "Full"},  // full-width
      {"\xE2\x91\xA0", "1"},                                         // circled digit one
      {"x\xC2\xB2", "x2"},                                           // superscript two
      {"wait\xE2\x80\xA6", "wait..."},                               // horizontal ellipsis
      {"A\xC2\xA0"
       "B",
       "A B"},                           // no-break space
      {"e\xCC\x81", "\xC3\xA9"},         // e + combining acute
      {"e \xCC\x81", "e \xCC\x81"},      // the space blocks composition
      {"\xE2\x80\x94", "\xE2\x80\x94"},  // em dash stays
  };
  for (const TextCase& c : cases) EXPECT_EQ(toNfkc(c.input), c.expected) << c.input;
}

TEST(Normalisation, NfcComposesButKeepsCompatibilityForms) {
  const TextCase cases[] = {
      {"", ""},
      {"e\xCC\x81", "\xC3\xA9"},
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},
      {"\xE2\x84\xAB", "\xC3\x85"},                   // ANGSTROM SIGN is a canonical singleton
      {"a\xCC\xA3\xCC\x87", "\xE1\xBA\xA1\xCC\x87"},  // reordered marks then composed
      {"a\xCC\x87\xCC\xA3", "\xE1\xBA\xA1\xCC\x87"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(toNfc(c.input), c.expected) << c.input;
}

TEST(Normalisation, NfdDecomposesAndOrdersMarks) {
  const TextCase cases[] = {
      {"", ""},
      {"\xC3\xA9", "e\xCC\x81"},
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},            // compatibility forms stay
      {"a\xCC\x87\xCC\xA3", "a\xCC\xA3\xCC\x87"},  // marks in canonical order
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(toNfd(c.input), c.expected) << c.input;
}

TEST(CanonicalEquivalence, ComparesNfcForms) {
  EXPECT_TRUE(canonicallyEqual("", ""));
  EXPECT_TRUE(canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
  EXPECT_TRUE(canonicallyEqual("a\xCC\x87\xCC\xA3", "a\xCC\xA3\xCC\x87"));
  EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));  // compatibility only
  EXPECT_FALSE(canonicallyEqual("a", "A"));
  EXPECT_FALSE(canonicallyEqual("e", "\xC3\xA9"));
  EXPECT_TRUE(canonicallyEqual("\xFF", "\xEF\xBF\xBD"));  // ill-formed reads as U+FFFD
}

class UpperCasing : public ::testing::Test {
 protected:
  // A Turkish default locale would map "i" to U+0130 if the root locale
  // were not used.
  void SetUp() override {
    savedIcu_ = uloc_getDefault();
    const char* c = std::setlocale(LC_ALL, nullptr);
    savedC_ = c ? c : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may not exist here; ICU's is set below
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(savedIcu_.c_str(), &status);
    std::setlocale(LC_ALL, savedC_.c_str());
  }

 private:
  std::string savedIcu_;
  std::string savedC_;
};

TEST_F(UpperCasing, IsFullAndLocaleIndependent) {
  const TextCase cases[] = {
      {"", ""},
      {"i", "I"},
      {"abc def", "ABC DEF"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},             // sharp s
      {"\xEF\xAC\x80", "FF"},  // U+FB00
      {"\xC4\xB1", "I"},       // dotless i
      {"\xC3\xA9", "\xC3\x89"},
      {"0123 abcdef", "0123 ABCDEF"},
      {"a\xFF"
       "b",
       "A\xEF\xBF\xBD"
       "B"},  // ill-formed reads as U+FFFD
  };
  for (const TextCase& c : cases) EXPECT_EQ(toUpperFull(c.input), c.expected) << c.input;
}

TEST(Properties, WhiteSpaceAndControlOrFormat) {
  for (char32_t s : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isWhiteSpace(s)) << std::hex << static_cast<unsigned>(s);
  }
  for (char32_t s : {U'a', U'\u200B', U'\uFEFF', U'\u00AD', U'\0', U'\u180E'}) {
    EXPECT_FALSE(isWhiteSpace(s)) << std::hex << static_cast<unsigned>(s);
  }
  for (char32_t s : {U'\0', U'\x1F', U'\x7F', U'\u0085', U'\u00AD', U'\u200B', U'\u200D', U'\uFEFF',
                     U'\U000E0001'}) {
    EXPECT_TRUE(isControlOrFormat(s)) << std::hex << static_cast<unsigned>(s);
  }
  for (char32_t s : {U'a', U' ', U'\u00A0', U'\u2028', U'\uE000', U'\U0010FFFF', U'\u0378'}) {
    EXPECT_FALSE(isControlOrFormat(s)) << std::hex << static_cast<unsigned>(s);
  }
  EXPECT_FALSE(isWhiteSpace(0x110000));
  EXPECT_FALSE(isControlOrFormat(0xFFFFFFFF));
}

// What a character draws, from its properties: a variation selector, the
// grapheme joiner and the Hangul filler are a mark or a letter by category
// yet draw nothing; a spacing vowel sign is a mark that draws.
TEST(Properties, InkRoles) {
  struct Case {
    char32_t scalar;
    InkRole role;
  };
  const Case cases[] = {
      {U'a', InkRole::kOwn},
      {U'7', InkRole::kOwn},
      {U'-', InkRole::kOwn},
      {U'\u00E9', InkRole::kOwn},
      {U'\u4E00', InkRole::kOwn},
      {U'\uE000', InkRole::kOwn},  // private use: the font's
      {U'\u0301', InkRole::kCombining},
      {U'\u0303', InkRole::kCombining},
      {U'\u093F', InkRole::kCombining},
      {U'\u20DD', InkRole::kCombining},
      {U' ', InkRole::kNone},
      {U'\u00A0', InkRole::kNone},
      {U'\u3000', InkRole::kNone},
      {U'\u00AD', InkRole::kNone},
      {U'\u200B', InkRole::kNone},
      {U'\u200D', InkRole::kNone},
      {U'\u2060', InkRole::kNone},
      {U'\uFEFF', InkRole::kNone},
      {U'\uFE0F', InkRole::kNone},
      {U'\u034F', InkRole::kNone},
      {U'\u3164', InkRole::kNone},
      {U'\u0600', InkRole::kNone},
      {U'\U000E0041', InkRole::kNone},
      {U'\t', InkRole::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inkRoleOf(c.scalar), c.role) << std::hex << static_cast<unsigned>(c.scalar);
  }
  EXPECT_TRUE(isDefaultIgnorable(U'\u00AD'));
  EXPECT_TRUE(isDefaultIgnorable(U'\u180B'));
  EXPECT_FALSE(isDefaultIgnorable(U'\u0301'));
  EXPECT_FALSE(isDefaultIgnorable(U' '));
  EXPECT_FALSE(isDefaultIgnorable(0x110000));
}

// Letters and marks of the scripts whose fonts reorder and join a
// syllable's glyphs; never a digit, whatever its script, nor the
// punctuation and placeholders their users write with them.
TEST(CharacterProperties, ShapedLetters) {
  const struct {
    char32_t scalar;
    bool shaped;
  } cases[] = {
      {U'\u092E', true},   // DEVANAGARI LETTER MA
      {U'\u093F', true},   // DEVANAGARI VOWEL SIGN I
      {U'\u094D', true},   // DEVANAGARI SIGN VIRAMA
      {U'\u0B95', true},   // TAMIL LETTER KA
      {U'\u0E01', true},   // THAI CHARACTER KO KAI
      {U'\u0967', false},  // DEVANAGARI DIGIT ONE
      {U'7', false},
      {U'a', false},
      {U'\u0628', false},  // ARABIC LETTER BEH
      {U'-', false},
      {U'\u00A0', false},
      {U'\u25CC', false},  // DOTTED CIRCLE
      {U'\u0964', false},  // DEVANAGARI DANDA
      {U'\u200D', false},
      {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isShapedLetter(c.scalar), c.shaped) << std::hex << static_cast<unsigned>(c.scalar);
  }
}

struct GraphemeCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> boundaries;
};

TEST(Graphemes, BoundariesAndCounts) {
  const GraphemeCase cases[] = {
      {"empty", "", {0}},
      {"ASCII", "ab", {0, 1, 2}},
      {"combining marks", "e\xCC\x81\xCC\xA3x", {0, 5, 6}},
      {"CR LF is one", "a\r\nb", {0, 1, 3, 4}},
      {"LF CR is two", "\n\r", {0, 1, 2}},
      {"emoji ZWJ sequence", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9!", {0, 11, 12}},
      {"flags pair up", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", {0, 8, 12}},
      {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1", {0, 6}},
      // Each maximal ill-formed subsequence is one U+FFFD; a combining mark
      // after it joins its cluster; offsets are those of the original bytes.
      {"truncated sequence",
       "a\xE2\x82"
       "b",
       {0, 1, 3, 4}},
      {"stray continuations", "\x80\x80", {0, 1, 2}},
      {"encoded surrogate", "\xED\xA0\x80", {0, 1, 2, 3}},
      {"mark after ill-formed",
       "\xFF\xCC\x81"
       "a",
       {0, 3, 4}},
  };
  for (const GraphemeCase& c : cases) {
    EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries) << c.name;
    EXPECT_EQ(graphemeCount(c.text), c.boundaries.size() - 1) << c.name;
  }
}

TEST(Graphemes, LargeTextIsCountedInOnePass) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "e\xCC\x81 \r\n";
  EXPECT_EQ(graphemeCount(text), 600000u);
  EXPECT_EQ(graphemeBoundaries(text).back(), text.size());
}

// Searching as characters: canonically equivalent forms match, and a match
// begins and ends on character boundaries of the text.
struct FindCase {
  const char* name;
  std::string text;
  std::string pattern;
  std::size_t from;
  std::optional<std::pair<std::size_t, std::size_t>> expected;
};

std::optional<std::pair<std::size_t, std::size_t>> spanOf(const std::optional<TextSpan>& span) {
  if (!span) return std::nullopt;
  return std::pair{span->begin, span->end};
}

TEST(FindText, MatchesWholeCharactersByCanonicalEquivalence) {
  using Span = std::pair<std::size_t, std::size_t>;
  const FindCase cases[] = {
      {"plain", "abcabc", "bc", 0, Span{1, 3}},
      {"from skips an earlier match", "abcabc", "bc", 3, Span{4, 6}},
      {"absent", "abc", "x", 0, std::nullopt},
      {"longer than the text", "ab", "abc", 0, std::nullopt},
      {"empty pattern", "abc", "", 1, Span{1, 1}},
      {"decomposed text, precomposed pattern", "cafe\xCC\x81!", "caf\xC3\xA9", 0, Span{0, 6}},
      {"precomposed text, decomposed pattern", "caf\xC3\xA9!", "cafe\xCC\x81", 0, Span{0, 5}},
      {"marks in another order", "q\xCC\xA3\xCC\x87", "q\xCC\x87\xCC\xA3", 0, Span{0, 5}},
      {"KELVIN SIGN is K",
       "\xE2\x84\xAA"
       "EY",
       "KEY", 0, Span{0, 5}},
      {"a mark after the last character", "KEY\xCC\x81 KEY", "KEY", 0, Span{6, 9}},
      {"a mark after the first character",
       "K\xCC\x81"
       "EY",
       "KEY", 0, std::nullopt},
      {"no match begins on a mark", "e\xCC\x81x", "\xCC\x81x", 0, std::nullopt},
      {"half of CR LF", "a\r\nb", "\n", 0, std::nullopt},
      {"all of CR LF", "a\r\nb", "\r\n", 0, Span{1, 3}},
      {"half of a flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAA", 0, std::nullopt},
      {"after ill-formed bytes",
       "\xFF"
       "KEY",
       "KEY", 0, Span{1, 4}},
      {"ill-formed bytes are U+FFFD",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       0, Span{0, 3}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(spanOf(findText(c.text, c.pattern, c.from)), c.expected) << c.name;
  }
}

TEST(FindText, FirstOfSeveralIsTheOneThatBeginsFirst) {
  using Span = std::pair<std::size_t, std::size_t>;
  const std::string text = "x PUBLIC KEY y HOW TO VERIFY";
  const std::string_view later[] = {"HOW TO VERIFY", "PUBLIC KEY"};
  EXPECT_EQ(spanOf(findFirstOf(text, later)), (Span{2, 12}));
  const std::string_view sameStart[] = {"PUBLIC", "PUBLIC KEY"};
  EXPECT_EQ(spanOf(findFirstOf(text, sameStart)), (Span{2, 8}));
  EXPECT_EQ(spanOf(findFirstOf(text, later, 3)), (Span{15, 28}));
  const std::string_view none[] = {"SIGNATURE"};
  EXPECT_EQ(spanOf(findFirstOf(text, none)), std::nullopt);
}

TEST(MatchPrefix, OnlyAtTheStartAndOnCharacterBoundaries) {
  EXPECT_EQ(matchPrefix("KEY:{}", "KEY:"), 4u);
  EXPECT_EQ(matchPrefix("\xE2\x84\xAA"
                        "EY:{}",
                        "KEY:"),
            6u);
  EXPECT_EQ(matchPrefix("KEY:\xCC\x81{}", "KEY:"), std::nullopt);
  EXPECT_EQ(matchPrefix(" KEY:", "KEY:"), std::nullopt);
  EXPECT_EQ(matchPrefix("KE", "KEY"), std::nullopt);
  EXPECT_EQ(matchPrefix("KEY", ""), 0u);
  // Reads only as far as the prefix's characters.
  EXPECT_EQ(matchPrefix("KEY:" + std::string(1 << 20, 'e') + "\xCC\x81", "KEY:"), 4u);
}

// The searches take a shortcut for ASCII patterns; over texts built to
// stress it (CR LF, marks and joiners after a match, Prepend before one, the
// scalars canonically equivalent to ASCII, ill-formed bytes), every answer
// is the one of the search done character by character.
TEST(FindText, ShortcutForAsciiPatternsAnswersAsTheCharacterwiseSearch) {
  const std::string_view textPieces[] = {
      "K",
      "E",
      "Y",
      ";",
      "`",
      " ",
      "a",
      "\r",
      "\n",
      "\xE2\x84\xAA",              // U+212A KELVIN SIGN, canonically K
      "\xCD\xBE",                  // U+037E GREEK QUESTION MARK, canonically ;
      "\xE1\xBF\xAF",              // U+1FEF GREEK VARIA, canonically `
      "\xE2\x84\xAB",              // U+212B ANGSTROM SIGN, canonically not ASCII
      "\xCC\x81",                  // combining acute (Extend)
      "\xE2\x80\x8D",              // ZERO WIDTH JOINER
      "\xD8\x80",                  // U+0600, Prepend
      "\xE0\xA4\x83",              // U+0903, SpacingMark
      "\xE0\xA4\x95\xE0\xA5\x8D",  // Devanagari KA and virama
      "\xF0\x9F\x87\xA9",          // a regional indicator
      "\xF0\x9F\x98\x80",          // an emoji
      "\xE1\x84\x80\xE1\x85\xA1",  // Hangul L V
      "\xC3\xA9",                  // precomposed e acute
      "\xFF",                      // ill-formed
      "\xE2\x84",                  // a truncated sequence
      "KEY",
      "K\r\n",
  };
  const std::string_view patternPieces[] = {"K", "E", "Y", ";", "`", " ", "\r", "\n", "KEY"};
  std::mt19937 random(20261218);
  const auto pick = [&](auto& pieces) {
    return pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
  };
  const auto build = [&](auto& pieces, std::size_t most) {
    std::string built;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, most)(random);
    for (std::size_t i = 0; i < count; ++i) built += pick(pieces);
    return built;
  };
  int matches = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string text = build(textPieces, 12);
    std::vector<std::string> owned;
    const std::size_t patternCount = std::uniform_int_distribution<std::size_t>(1, 3)(random);
    for (std::size_t i = 0; i < patternCount; ++i) owned.push_back(build(patternPieces, 3));
    const std::vector<std::string_view> patterns(owned.begin(), owned.end());
    for (std::size_t from = 0; from <= text.size(); ++from) {
      const std::optional<TextSpan> expected = characterwise::findFirstOf(text, patterns, from);
      ASSERT_EQ(spanOf(findFirstOf(text, patterns, from)), spanOf(expected))
          << "text \"" << text << "\" from " << from;
      ASSERT_EQ(spanOf(findText(text, patterns[0], from)),
                spanOf(characterwise::findFirstOf(text, {&patterns[0], 1}, from)))
          << "text \"" << text << "\" pattern \"" << patterns[0] << "\" from " << from;
      if (expected) ++matches;
    }
    ASSERT_EQ(matchPrefix(text, patterns[0]), characterwise::matchPrefix(text, patterns[0]))
        << "text \"" << text << "\" prefix \"" << patterns[0] << "\"";
  }
  // The texts are not so random that nothing is ever found.
  EXPECT_GT(matches, 1000);
}

// Long texts are searched a stretch at a time; matches that straddle a
// stretch's end, or that begin in one stretch before another pattern's match
// in the next, are found as the character-by-character search finds them.
TEST(FindText, ShortcutAnswersAsTheCharacterwiseSearchAcrossLongTexts) {
  const std::string_view labels[] = {"PUBLIC KEY", "HOW TO VERIFY", "KEY"};
  for (std::size_t offset = 65536 - 32; offset <= 65536 + 2; ++offset) {
    const std::string text = std::string(offset, 'x') + "HOW TO VERIFY\xCC\x81 PUBLIC KEY" +
                             std::string(70000, 'y') + "PUBLIC KEY";
    for (std::size_t from : {std::size_t{0}, offset, offset + 20, offset + 30}) {
      EXPECT_EQ(spanOf(findFirstOf(text, labels, from)),
                spanOf(characterwise::findFirstOf(text, labels, from)))
          << "offset " << offset << " from " << from;
    }
  }
}

TEST(Scalars, DecodeReplacesEachMaximalIllFormedSubsequence) {
  const struct {
    const char* name;
    std::string text;
    std::u32string scalars;
  } cases[] = {
      {"well-formed", "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", U"a\u00E9\u2014\U0001F600"},
      {"truncated three-byte",
       "\xE2\x82"
       "a",
       U"\uFFFDa"},
      {"lone continuation", "\x80", U"\uFFFD"},
      {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", U"\uFFFD"},
      {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(toScalars(c.text), c.scalars) << c.name;
}

TEST(Scalars, EncodeRoundTripsAndReplacesNonScalars) {
  const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80";
  EXPECT_EQ(toUtf8(toScalars(text)), text);
  EXPECT_EQ(toUtf8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(IllFormedInput, EveryServiceSeesTheSameReplacement) {
  // Removing the space must not let the two halves fuse into a euro sign.
  const std::string text = "\xE2\x82 \xAC";
  const std::string replaced = "\xEF\xBF\xBD \xEF\xBF\xBD";
  EXPECT_EQ(toNfc(text), replaced);
  EXPECT_EQ(toNfkc(text), replaced);
  EXPECT_EQ(toUtf8(toScalars(text)), replaced);
  EXPECT_EQ(graphemeCount(text), 3u);
}

}  // namespace
}  // namespace kv::unicode

namespace kv::unicode {
namespace {

// Look-alikes share a skeleton and case is kept; ill-formed bytes read as the
// same U+FFFD as in every other service.
TEST(ConfusableSkeleton, LookAlikesMeetAndIllFormedBytesAreRepairedFirst) {
  EXPECT_EQ(confusableSkeleton("0"), confusableSkeleton("O"));
  EXPECT_EQ(confusableSkeleton("\xCE\x91"), confusableSkeleton("A"));  // Greek Alpha
  EXPECT_NE(confusableSkeleton("a"), confusableSkeleton("A"));
  EXPECT_EQ(confusableSkeleton("x\xFFy"), confusableSkeleton("x\xEF\xBF\xBDy"));
  EXPECT_EQ(confusableSkeleton(""), "");
}

}  // namespace
}  // namespace kv::unicode
