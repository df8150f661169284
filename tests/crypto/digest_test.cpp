/*
 * Pins the text forms of SHA-256 digests and key fingerprints to literal values. A digest is
 * checked as lowercase hex, then as the spaced uppercase fingerprint of a key, and last through
 * the comparison of a typed fingerprint with a computed one. That comparison goes by normalised
 * text, so the normalisation table near the end explains the results in the matching table before
 * it.
 */
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/test_keys.h"

namespace kv::crypto {
namespace {

// The span owns nothing, so the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256Hex, KnownDigestsInLowercaseWithLeadingZeros) {
  // The zero byte needs its explicit length of 1: built from the literal alone, the view would
  // stop at the NUL and hash like the empty first row.
  const struct {
    std::string_view input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // First byte 0x06 and a 0x0e further on: both keep their leading zero.
      {"kv-14", "067d1c2d64a553f235b9aa41f282d7519d0e561993108d744e777bb69fde7206"},
      {std::string_view("\0", 1),
       "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    EXPECT_EQ(sha256Hex(c.input), c.digest);
    EXPECT_EQ(sha256Hex(bytesOf(c.input)), c.digest);
  }
}

TEST(FingerprintOfKey, GroupsUppercaseDigitsOfTheRawKeyDigest) {
  const auto issuer = kv::testing::publicKeyOf(kv::testing::TestKey::kIssuer);
  EXPECT_EQ(fingerprintOfKey(issuer),
            "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7");

  // Sixty-four bytes of 0x15 hash to a digest that starts with the byte 0x00.
  std::array<std::uint8_t, 64> filled{};
  filled.fill(0x15);
  const std::string fingerprint = fingerprintOfKey(filled);
  EXPECT_EQ(fingerprint,
            "0051 4F7B 576E 0BC2 AD98 D369 C5C5 D55C 31D6 CE1F 2A37 7E0D A237 68F5 DB34 9B1D");
  // Sixteen groups of four digits with fifteen single spaces between them: 64 + 15 = 79, so
  // nothing trails.
  EXPECT_EQ(fingerprint.size(), 79u);
}

struct MatchCase {
  const char* name;
  std::string typed;
  bool matches;
};

TEST(FingerprintsMatch, IgnoresSpacingSeparatorsAndCaseOnly) {
  const std::string computed =
      "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7";
  // Unspaced, so that a row can write the first digits its own way and append the rest: the
  // ligature row spells out twelve digits and goes on from substr(12).
  const std::string digits = "679C81FFF14F2D8C8CD0829374560146688F50580E52D890BD502780610229C7";
  // A row matches when exactly the same 64 digits survive. "FP: " leaves an F in front and makes
  // 65, while the letters of "TOKYO: " all vanish; a combining mark takes its digit with it and
  // leaves 63.
  const MatchCase cases[] = {
      {"as printed", computed, true},
      {"lowercase",
       "679c 81ff f14f 2d8c 8cd0 8293 7456 0146 688f 5058 0e52 d890 bd50 2780 6102 29c7", true},
      {"no spaces", digits, true},
      {"colons between pairs",
       "67:9C:81:FF:F1:4F:2D:8C:8C:D0:82:93:74:56:01:46:68:8F:50:58:0E:52:D8:90:BD:50:27:80:61:02:"
       "29:"
       "C7",
       true},
      {"hyphens", "679C-81FF-F14F-2D8C-8CD0-8293-7456-0146-688F-5058-0E52-D890-BD50-2780-6102-29C7",
       true},
      {"line breaks and tabs",
       "679C 81FF F14F 2D8C\r\n8CD0 8293 7456 0146\n\t688F 5058 0E52 D890 "
       "BD50 2780 6102 29C7\n",
       true},
      {"no-break and ideographic spaces", "679C\u00a081FF\u3000" + digits.substr(8), true},
      {"label with F keeps the F", "FP: " + computed, false},
      {"letters G to Z vanish", "TOKYO: " + computed, true},
      {"ff ligature upper-cases to FF", "679C 81\ufb00 F14F" + digits.substr(12), true},
      {"one digit short", digits.substr(1), false},
      {"fullwidth digits", "\uff16\uff17\uff19\uff23" + digits.substr(4), false},
      {"combining mark on a digit drops it", "6\u0301" + digits.substr(1), false},
      {"empty", "", false},
      {"absent", "absent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fingerprintsMatch(c.typed, computed), c.matches);
    // Swapping the arguments must not change the answer, so the typed text may stand on either
    // side.
    EXPECT_EQ(fingerprintsMatch(computed, c.typed), c.matches);
  }
}

TEST(NormalizeFingerprint, KeepsSingleScalarHexDigitsUnchanged) {
  const struct {
    const char* name;
    std::string text;
    std::string normalised;
  } cases[] = {
      {"empty", "", ""},
      {"absent", "absent", "ABE"},
      {"label", "FP: 01ab", "F01AB"},
      {"dotless and dotted i are not digits", "i\u0131\u0130I", ""},
      {"ff ligature", "\ufb00", "FF"},
      {"sharp s expands to SS and vanishes", "\u00dfa", "A"},
      {"fullwidth digits and letters stay fullwidth", "\uff10\uff19\uff21\uff26",
       "\uff10\uff19\uff21\uff26"},
      {"fullwidth lowercase upper-cases", "\uff41\uff46", "\uff21\uff26"},
      {"fullwidth G is not a digit", "\uff27", ""},
      {"digit with combining acute dropped", "1\u03012", "2"},
      {"precomposed letter with accent dropped", "\u00c9E", "E"},
      {"decomposed letter with accent dropped", "E\u0301A", "A"},
      {"CR LF is one character and dropped", "A\r\nB", "AB"},
      {"other scripts' digits dropped", "\u0661\u0967A", "A"},
      {"ill-formed UTF-8 dropped",
       "A\xff\xc0"
       "B",
       "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeFingerprint(c.text), c.normalised);
  }
}

// Texts without a single hex digit normalise to the empty string, so a match says that the
// normalised texts are equal, not that either held a fingerprint. One digit on one side is enough
// to tell them apart.
TEST(NormalizeFingerprint, EmptyTextsMatchEachOther) {
  EXPECT_TRUE(fingerprintsMatch("", ""));
  EXPECT_TRUE(fingerprintsMatch(" : - ", "\n"));
  EXPECT_FALSE(fingerprintsMatch("", "0"));
}

}  // namespace
}  // namespace kv::crypto
