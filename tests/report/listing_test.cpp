/*
 * Checks the manifest listing: the order of its keys, the alignment of its values, the shortened
 * page text and the escaping of control characters. keyLess is tested on its own first, since the
 * listing prints fields in key order whatever order they arrive in. The other tests build a
 * manifest through the listing helper and compare the complete output, so a change to any space or
 * line break shows up.
 */
#include "report/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "manifest/field_order.h"

namespace kv::report {
namespace {

// Equal keys must give false in both directions, as sorting needs a strict weak ordering. In the
// third row the keys first differ after "pageCanon", where "A" (0x41) sorts before "i" (0x69).
TEST(KeyLess, OrdersByScalarValuesOfTheNfcForms) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  const Case cases[] = {
      {"A", "a", true},
      {"a", "A", false},
      {"pageCanonAlgorithm", "pageCanonicalSHA256", true},
      {"abc", "abcd", true},  // a proper prefix first
      {"abcd", "abc", false},
      {"abc", "abc", false},
      {"", "a", true},
      {"z", "\u00e9", true},  // U+00E9 after ASCII: bytes compared unsigned
      {"\u00e9", "z", false},
      // Scalar order, not UTF-16 order: U+FF21 < U+1D400 although the latter's
      // surrogates would sort first.
      {"\uFF21", "\U0001D400", true},
      {"\U0001D400", "\uFF21", false},
      // Decomposed and precomposed e-acute are the same key.
      {"e\u0301", "\u00e9", false},
      {"\u00e9", "e\u0301", false},
      // Compared in NFC: e + U+0301 is U+00E9, which follows "f".
      {"f", "e\u0301", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " < " + c.b);
    EXPECT_EQ(manifest::keyLess(c.a, c.b), c.less);
  }
}

// Page text is shortened by default, so a test that wants it whole must pass true.
std::string listing(std::vector<std::pair<std::string, std::string>> fields,
                    bool showPageText = false) {
  Report report;
  printManifestListing(report, manifest::Manifest{std::move(fields)}, showPageText);
  return report.text;
}

constexpr char kHeading[] = "--- signed manifest, every field ---\n";

// Two spaces of indent and a key field of 24 characters put values at column 27: documentPageCount
// has 17 characters and gets 7 spaces. The input is out of order on purpose, and extraField shows
// that a key needs no special standing to be listed.
TEST(PrintManifestListing, ListsEveryFieldInKeyOrderAlignedAtColumn27) {
  EXPECT_EQ(listing({
                {"toolVersion", "4.2.0"},
                {"schemaVersion", "4"},
                {"signingKeyFingerprint", "AB12 CD34"},
                {"humanPageCount", "1"},
                {"pageCanonicalText", "HelloWorld"},
                {"documentPageCount", "2"},
                {"toolName", "Kavelorne"},
                {"pageCanonicalSHA256", "abc"},
                {"signingKeyBacking", "SecureEnclave"},
                {"pageCanonAlgorithm", "canon-1"},
                {"toolBuild", "512"},
                {"extraField", "kept"},
            }),
            std::string(kHeading) +
                "  documentPageCount       2\n"
                "  extraField              kept\n"
                "  humanPageCount          1\n"
                "  pageCanonAlgorithm      canon-1\n"
                "  pageCanonicalSHA256     abc\n"
                "  pageCanonicalText       HelloWorld\n"
                "  schemaVersion           4\n"
                "  signingKeyBacking       SecureEnclave\n"
                "  signingKeyFingerprint   AB12 CD34\n"
                "  toolBuild               512\n"
                "  toolName                Kavelorne\n"
                "  toolVersion             4.2.0\n"
                "\n");
}

TEST(PrintManifestListing, GapIsMeasuredInCharacters) {
  struct Case {
    std::string key;
    std::size_t gap;
  };
  // The gap is 24 minus the key's length in characters, but at least 1, so that a long key never
  // touches its value. A key of 23 characters gets 1 space by subtraction; those of 24 and 30 get
  // it from the minimum.
  const Case cases[] = {
      {"k", 23},
      {std::string(23, 'k'), 1},
      {std::string(24, 'k'), 1},
      {std::string(30, 'k'), 1},
      {"", 24},
      {"cafe\u0301", 20},            // five scalars, four characters
      {"\U0001F1E9\U0001F1EA", 23},  // a flag: two scalars, one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(listing({{c.key, "v"}}),
              std::string(kHeading) + "  " + c.key + std::string(c.gap, ' ') + "v\n\n");
  }
}

// Text after a line feed inside a value starts at column 1, with no indent added. An empty value
// still leaves the padding after its key, here 24 - 5 = 19 trailing spaces.
TEST(PrintManifestListing, ValuesPrintUnchangedLineBreaksIncluded) {
  EXPECT_EQ(listing({{"note", "first\nsecond\tthird"}, {"empty", ""}}),
            std::string(kHeading) +
                "  empty                   \n"
                "  note                    first\nsecond\tthird\n"
                "\n");
}

// The count is in repetitions, not bytes: 97 of e + U+0301 make 97 characters but 291 bytes.
std::string clusters(std::size_t count, const std::string& cluster) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += cluster;
  return s;
}

TEST(PrintManifestListing, SignedPageTextIsPreviewedUnlessAskedFor) {
  // pageCanonicalText has 17 characters, which leaves 24 - 17 = 7 spaces.
  const std::string gap(7, ' ');
  const std::string suffix = " characters; --show-page-text prints it all)";
  struct Case {
    const char* name;
    std::string value;
    bool showPageText;
    std::string expectedValue;
  };
  // The limit is 96 characters: a value of exactly 96 prints whole with no note, and 97 is the
  // first length to be cut. The number in the note is the full length, not what was left out.
  const Case cases[] = {
      {"96 characters whole", clusters(96, "a"), false, clusters(96, "a")},
      {"97 characters cut", clusters(97, "a"), false, clusters(96, "a") + "\u2026 (97" + suffix},
      {"long, count is the whole value", clusters(500, "b"), false,
       clusters(96, "b") + "\u2026 (500" + suffix},
      {"long but asked for", clusters(500, "b"), true, clusters(500, "b")},
      // e + U+0301 is one character for the cut and the count, and never split.
      {"combining pairs", clusters(97, "e\u0301"), false,
       clusters(96, "e\u0301") + "\u2026 (97" + suffix},
      {"96 combining pairs whole", clusters(96, "e\u0301"), false, clusters(96, "e\u0301")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing({{"pageCanonicalText", c.value}}, c.showPageText),
              std::string(kHeading) + "  pageCanonicalText" + gap + c.expectedValue + "\n\n");
  }
}

// This key starts with pageCanonicalText but is not equal to it, so a prefix match would wrongly
// shorten the value.
TEST(PrintManifestListing, OnlyTheSignedPageTextIsCut) {
  const std::string longValue = clusters(200, "z");
  EXPECT_EQ(listing({{"pageCanonicalTextCopy", longValue}}),
            std::string(kHeading) + "  pageCanonicalTextCopy   " + longValue + "\n\n");
}

TEST(PrintManifestListing, DocumentTextIsShownTerminalSafe) {
  // The ESC counts as one character of the key for the gap and as one
  // character of the page text for the preview count.
  std::string pageText = clusters(10, "a") + "\x1b[2J" + clusters(96, "a");
  // The page text has 10 + 1 + 3 + 96 = 110 characters, and the preview keeps 10 + 1 + 3 + 82 = 96
  // of them. Both counts must be taken before escaping, because ESC grows to the four characters
  // \x1B; likewise the key counts as 2, giving a gap of 22.
  EXPECT_EQ(listing({{"k\x1b", "red \x1b[31mtext\x9b"}, {"pageCanonicalText", pageText}}),
            std::string(kHeading) + "  k\\x1B" + std::string(22, ' ') + "red \\x1B[31mtext\\x9B\n" +
                "  pageCanonicalText       " + clusters(10, "a") + "\\x1B[2J" + clusters(82, "a") +
                "\u2026 (110 characters; --show-page-text prints it all)\n" + "\n");
}

// The blank line that closes a listing is printed even when no field comes before it.
TEST(PrintManifestListing, EmptyManifestIsHeadingAndEmptyLine) {
  EXPECT_EQ(listing({}), std::string(kHeading) + "\n");
}

}  // namespace
}  // namespace kv::report
