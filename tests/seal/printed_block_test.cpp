#include "seal/printed_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::seal {
namespace {

struct BlockCase {
  const char* name;
  std::string suffix;
  std::string text;
  std::optional<std::string> expected;
};

TEST(ReadPrintedBlock, Cases) {
  const std::string kManifest(kManifestSuffix);
  const std::string kSignature(kSignatureSuffix);
  const BlockCase cases[] = {
      {"suffix missing", kManifest, "SIGNED MANIFEST (Base64)\nQUJD\n", std::nullopt},
      {"suffix is the last thing", kManifest, "SIGNED MANIFEST (Base64, exact signed bytes)",
       std::nullopt},
      {"only white space before the next label", kManifest,
       "SIGNED MANIFEST (Base64, exact signed bytes)\n \r\n\t\nPUBLIC KEY (Base64)\nQUJD",
       std::nullopt},
      {"wrapped block ended by the next label", kManifest,
       "SIGNED MANIFEST (Base64, exact signed bytes)\nQUJD\nRUZH\r\nSEk=\nECDSA P-256 "
       "SIGNATURE (Base64, DER)\nMEUC",
       "QUJDRUZHSEk="},
      {"first of two occurrences", kManifest,
       "(exact signed bytes)\nFIRST\nPUBLIC KEY\n(exact signed bytes)\nSECOND", "FIRST"},
      {"no label after the block", kManifest, "exact signed bytes)\n QU JD \n RQ==  ", "QUJDRQ=="},
      {"earliest label wins", kManifest,
       "exact signed bytes)\nQUJD\nHOW TO VERIFY\nsteps\nPUBLIC KEY\nkey", "QUJD"},
      {"label that introduces the block does not end it", kSignature,
       "ECDSA P-256 SIGNATURE (Base64, DER)\nMEUC\nIQD=\nPUBLIC KEY (Base64, uncompressed point)",
       "MEUCIQD="},
      {"other text stays in the block", kManifest,
       "exact signed bytes)\nQUJD\nPage 3 of 3\nRUZH\nPUBLIC KEY", "QUJDPage3of3RUZH"},
      {"suffix found anywhere, not only at a line start", kManifest, "xxexact signed bytes)QUJD",
       "QUJD"},
      {"matching is case-sensitive", kManifest, "EXACT SIGNED BYTES)\nQUJD", std::nullopt},
      {"Unicode white space removed", kManifest,
       "exact signed bytes)\xC2\xA0QU\xE2\x80\x83JD\xE3\x80\x80\xC2\x85\xE2\x80\xA8"
       "RQ==",
       "QUJDRQ=="},
      {"zero-width space is not white space", kManifest, "exact signed bytes) QU\xE2\x80\x8BJD",
       "QU\xE2\x80\x8BJD"},
      {"a space with a combining mark is one white-space character", kManifest,
       "exact signed bytes)QU \xCC\x81JD", "QUJD"},
      {"block only as long as the next label's first occurrence", kManifest,
       "exact signed bytes)AB PUBLIC KE CD PUBLIC KEY EF", "ABPUBLICKECD"},
  };
  for (const BlockCase& c : cases) {
    EXPECT_EQ(readPrintedBlock(c.suffix, c.text), c.expected) << c.name;
  }
}

TEST(ReadPrintedBlock, MatchesByCanonicalEquivalence) {
  // A label with an accented letter, spelled precomposed in the query and
  // decomposed in the text, and the reverse.
  EXPECT_EQ(readPrintedBlock("caf\xC3\xA9)", "cafe\xCC\x81)\nQUJD\n"), "QUJD");
  EXPECT_EQ(readPrintedBlock("cafe\xCC\x81)", "caf\xC3\xA9)\nQUJD\n"), "QUJD");
  // "e" alone is not the start of an "e" with a combining mark.
  EXPECT_EQ(readPrintedBlock("cafe", "cafe\xCC\x81 QUJD"), std::nullopt);
}

// Labels are found as characters; the block itself is never normalised.
TEST(ReadPrintedBlock, LabelsAreWholeCharactersAndTheBlockIsAsExtracted) {
  const std::string kKey(kPublicKeySuffix);
  const BlockCase cases[] = {
      // A label whose last character carries a mark is not the label; the
      // next occurrence is.
      {"mark on the suffix", kKey, kKey + "\xCC\x81 QUJD\n" + kKey + "\nRUZH", "RUZH"},
      {"mark on the only suffix", kKey, kKey + "\xCC\x81 QUJD", std::nullopt},
      // Nor does a section label with a mark end the block.
      {"mark on a section label", kKey, kKey + "\nQUJD\nHOW TO VERIFY\xCC\x81 RUZH",
       "QUJDHOWTOVERIFY\xCC\x81RUZH"},
      // Characters that normalisation would turn into Base64 letters stay
      // what they are: KELVIN SIGN, and a decomposed letter stays decomposed.
      {"KELVIN SIGN kept", kKey,
       kKey + "\nQU\xE2\x84\xAA"
              "D\n",
       "QU\xE2\x84\xAA"
       "D"},
      {"decomposed letter kept", kKey, kKey + "\nQUe\xCC\x81\n", "QUe\xCC\x81"},
  };
  for (const BlockCase& c : cases) {
    EXPECT_EQ(readPrintedBlock(c.suffix, c.text), c.expected) << c.name;
  }
}

TEST(ReadPrintedBlock, LargeText) {
  std::string text = "SIGNED MANIFEST (Base64, exact signed bytes)\n";
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    text += "QUJDRUZHSEpLTE1OT1BRUlNUVVZXWFla\n";
    expected += "QUJDRUZHSEpLTE1OT1BRUlNUVVZXWFla";
  }
  text += "ECDSA P-256 SIGNATURE (Base64, DER)\nMEUC\n";
  EXPECT_EQ(readPrintedBlock(kManifestSuffix, text), expected);
}

TEST(RemoveWhiteSpace, RemovesWhiteSpaceCharacters) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII white space", " a\tb\nc\rd\fe\vf\r\n", "abcdef"},
      {"next line and no-break spaces",
       "a\xC2\x85"
       "b\xC2\xA0"
       "c\xE2\x80\xAF"
       "d",
       "abcd"},
      // The first scalar decides, so the mark goes with its space.
      {"combining mark on a space",
       "a \xCC\x81"
       "b",
       "ab"},
      {"mark on a letter stays", "e\xCC\x81 b",
       "e\xCC\x81"
       "b"},
      {"non-ASCII letters kept", "\xC3\xA9 \xE2\x80\x94", "\xC3\xA9\xE2\x80\x94"},
      // The halves of a broken sequence must not fuse into a euro sign.
      {"ill-formed bytes read as U+FFFD", "\xE2\x82 \xAC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeWhiteSpace(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kv::seal
