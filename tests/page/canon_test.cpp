/*
 * Checks how page text is reduced to a canonical form and how pages 1 to n of a document become
 * one such text. The canonicalising function is fed plain strings from a table, then one large
 * input. The page function gets a fake document whose pages can lack text or be withheld and which
 * counts text reads, so the tests see both the result and which pages were touched. An absent
 * result is expected when n is not positive, when a page in the range cannot be had, or when
 * canonicalising leaves nothing.
 */
#include "page/canon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_pdf_source.h"

namespace kv::page {
namespace {

using testing::FakePdfSource;

struct CanonCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The two accent rows fix the order of steps. An e directly before U+0301 becomes U+00E9, but with
// a space between them the space goes and the two stay apart, so composing comes before removal
// and is not repeated after it.
TEST(CanonicalisePageText, Canon1) {
  // Literals are split after a \x escape when the next letter is a hex digit, because the escape
  // would otherwise take it in: "\xA0B" is not 0xA0 followed by B.
  const CanonCase cases[] = {
      {"empty", "", ""},
      {"spacing and line ends",
       "A\xC2\xA0"
       "B\tC\r\nD",
       "ABCD"},
      {"soft hyphen",
       "era\xC2\xAD"
       "sure",
       "erasure"},
      {"zero-width space and BOM",
       "a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"
       "c",
       "abc"},
      {"other format and control characters", "a\x01\x7F\xC2\x85\xE2\x80\x8D\xF3\xA0\x80\x81z",
       "az"},
      {"ligature", "\xEF\xAC\x81le", "file"},
      {"full-width letters", "\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C", "Full"},
      {"circled digit", "\xE2\x91\xA0", "1"},
      {"superscript", "x\xC2\xB2", "x2"},
      {"ellipsis", "wait\xE2\x80\xA6", "wait..."},
      {"case and em dash stay", "Wipe \xE2\x80\x94 Wipe", "Wipe\xE2\x80\x94Wipe"},
      {"composition", "e\xCC\x81", "\xC3\xA9"},
      {"no composition after removal", "e \xCC\x81", "e\xCC\x81"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "abc"},
      {"ideographic and other spaces",
       "a\xE3\x80\x80"
       "b\xE2\x80\xAF"
       "c\xE1\x9A\x80"
       "d",
       "abcd"},
      {"private use and unassigned stay", "\xEE\x80\x80\xCD\xB8", "\xEE\x80\x80\xCD\xB8"},
      {"only white space and controls", " \t\r\n\x01\xE2\x80\x8B", ""},
      {"ill-formed bytes read as U+FFFD",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const CanonCase& c : cases) EXPECT_EQ(canonicalisePageText(c.input), c.expected) << c.name;
}

TEST(CanonicalisePageText, LargeText) {
  std::string text;
  std::string expected;
  // Each round adds 13 bytes that come out as 9: the three-byte ligature turns into two letters
  // while the space and the line end go.
  for (int i = 0; i < 100000; ++i) {
    text += "Drive \xEF\xAC\x81le\r\n";
    expected += "Drivefile";
  }
  EXPECT_EQ(canonicalisePageText(text), expected);
}

TEST(DeclaredPageText, NonPositiveCountDoesNotTouchTheDocument) {
  const FakePdfSource document({"Drive", "Serial"});
  // The smallest value is included because negating it or subtracting 1 from it would overflow.
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(declaredPageText(document, n), std::nullopt) << n;
  }
  // The counters must be missing altogether, not zero: once pages are read there is one per page,
  // with 0 for a page left alone.
  EXPECT_TRUE(document.textReads.empty());
}

TEST(DeclaredPageText, AbsentResults) {
  struct Case {
    const char* name;
    FakePdfSource document;
    std::int64_t n;
  };
  FakePdfSource pageTwoWithoutText({"Drive", "", "Serial"});
  // An unset text is a page that cannot yield text, unlike the empty string, which is a page that
  // yields nothing. Each case below copies its document, so both have to be altered before the
  // table is built.
  pageTwoWithoutText.pages[1].text = std::nullopt;
  FakePdfSource pageTwoNotHandedOut({"Drive", "", "Serial"});
  pageTwoNotHandedOut.pages[1].present = false;
  const Case cases[] = {
      {"more pages asked for than exist", FakePdfSource({"a", "b", "c"}), 4},
      {"huge count", FakePdfSource({"a", "b", "c"}), std::numeric_limits<std::int64_t>::max()},
      {"page 2 of 3 without text", pageTwoWithoutText, 3},
      {"page 2 of 3 not handed out", pageTwoNotHandedOut, 3},
      {"only white space and controls", FakePdfSource({" \r\n", "\t\xE2\x80\x8B\x01"}), 2},
      {"empty pages", FakePdfSource({"", ""}), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(declaredPageText(c.document, c.n), std::nullopt) << c.name;
}

// A word cut by a page break comes out whole, since what stands between pages is white space and
// is dropped with the rest.
TEST(DeclaredPageText, JoinsPagesOneToNAndCanonicalisesOnce) {
  const struct {
    const char* name;
    std::vector<std::string> pages;
    std::int64_t n;
    std::string expected;
  } cases[] = {
      {"two pages", {"Drive", "Serial"}, 2, "DriveSerial"},
      {"split inside a word", {"Dr", "ive Ser\r\nial"}, 2, "DriveSerial"},
      {"split across lines", {"Drive\nSer", "ial\n\n"}, 2, "DriveSerial"},
      {"pages after n ignored", {"Drive", "Serial", "MACHINE PAGE"}, 2, "DriveSerial"},
      // Normalised as a whole: a mark at the start of page 2 composes with
      // the letter that ends page 1 only if no line feed stood between them;
      // the line feed does, so nothing composes across the boundary.
      {"no composition across pages", {"e", "\xCC\x81"}, 2, "e\xCC\x81"},
  };
  for (const auto& c : cases) {
    const FakePdfSource document(c.pages);
    EXPECT_EQ(declaredPageText(document, c.n), c.expected) << c.name;
  }
}

TEST(DeclaredPageText, ReadsEachPageOnceAndNoneBeyondN) {
  const FakePdfSource document({"one", "two", "three", "machine page"});
  EXPECT_EQ(declaredPageText(document, 3), "onetwothree");
  EXPECT_EQ(document.textReads, (std::vector<int>{1, 1, 1, 0}));
}

}  // namespace
}  // namespace kv::page
