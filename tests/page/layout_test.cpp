/*
 * Checks the path from two manifest fields to a page layout, and from there to recorded failures
 * and one report line. readPageLayout turns the two texts into numbers and decides whether they
 * are usable. checkPageLayout then compares a usable layout with the page count of the document,
 * adds a failure if something is off, and returns whether the page text check is to run. The
 * printing test skips the reader and fills in a PageLayout by hand, which lets it use number pairs
 * at the ends of the 64-bit range.
 */
#include "page/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "report/blocks.h"
#include "support/finding_texts.h"

namespace kv::page {
namespace {

using report::printPageLayoutLine;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A nullopt leaves the field out of the manifest, while an empty string stores it without text.
// The failure messages tell the two apart: the first is shown as "absent", the second as nothing.
manifest::Manifest layoutManifest(std::optional<std::string> human,
                                  std::optional<std::string> document) {
  manifest::Manifest m;
  m.fields.emplace_back("toolName", "Kavelorne");
  if (human) m.fields.emplace_back("humanPageCount", *human);
  if (document) m.fields.emplace_back("documentPageCount", *document);
  return m;
}

// A result of -1 has two meanings: the field really says -1, or it is absent or not a strict
// decimal. 9223372036854775808, one above the largest value, therefore gives -1, while the
// smallest value is still read in full.
TEST(ReadPageLayout, ReadsEachFieldAsAStrictDecimal) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"+1", 1},
      {"01", 1},
      {"0", 0},
      {"-1", -1},
      {"-7", -7},
      {" 1", -1},
      {"1 ", -1},
      {"1.0", -1},
      {"", -1},
      {"two", -1},
      {"+", -1},
      {"+-1", -1},
      {"9223372036854775807", kMax},
      {"9223372036854775808", -1},
      {"-9223372036854775808", kMin},
      {std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    // Each text is tried in both fields, with a valid number in the other, so the two are seen to
    // follow the same rules without affecting each other.
    EXPECT_EQ(readPageLayout(layoutManifest(c.text, "5")).humanPages, c.expected);
    EXPECT_EQ(readPageLayout(layoutManifest("1", c.text)).documentPages, c.expected);
  }
}

// Usable means at least one human page and a document count greater than the human count; the gap
// may be larger than one. The rows with the human count at the maximum would trip a comparison
// written as human + 1 <= document, because that sum overflows.
TEST(ReadPageLayout, UsableOnlyWithAHumanPageAndAPageAfterIt) {
  struct Case {
    std::optional<std::string> human;
    std::optional<std::string> document;
    bool usable;
  };
  const Case cases[] = {
      {"1", "2", true},
      {"2", "3", true},
      {"1", "9223372036854775807", true},
      {"9223372036854775806", "9223372036854775807", true},
      {"2", "2", false},
      {"3", "2", false},
      {"0", "2", false},
      {"-1", "2", false},
      {std::nullopt, "3", false},
      {"1", std::nullopt, false},
      {"9223372036854775807", "9223372036854775807", false},
      {"9223372036854775807", "-9223372036854775808", false},
      {"-9223372036854775808", "9223372036854775807", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.human.value_or("<absent>") + " / " + c.document.value_or("<absent>"));
    EXPECT_EQ(readPageLayout(layoutManifest(c.human, c.document)).usable, c.usable);
  }
}

// expectedRuns is the return value and expectedFailure the whole message, or nullopt when nothing
// may be recorded. They are separate because a failure can come with either return value.
struct CheckCase {
  std::optional<std::string> human;
  std::optional<std::string> document;
  std::int64_t pagesInDocument;
  bool expectedRuns;
  std::optional<std::string> expectedFailure;
};

TEST(CheckPageLayout, RecordsTheLayoutAndPageCountFailures) {
  const CheckCase cases[] = {
      {"1", "2", 2, true, std::nullopt},
      // Unusable: the page count is not compared, whatever the document has.
      {"2", "2", 3, false,
       "the manifest does not state a usable page layout (human pages: 2, document pages: 2)."},
      {std::nullopt, "3", 3, false,
       "the manifest does not state a usable page layout (human pages: absent, document pages: "
       "3)."},
      {"two", "3", 3, false,
       "the manifest does not state a usable page layout (human pages: two, document pages: 3)."},
      {"", std::nullopt, 3, false,
       "the manifest does not state a usable page layout (human pages: , document pages: "
       "absent)."},
      {"9223372036854775807", "9223372036854775807", 2, false,
       "the manifest does not state a usable page layout (human pages: 9223372036854775807, "
       "document pages: 9223372036854775807)."},
      // Usable but the count differs: the page text check still runs.
      {"2", "3", 4, true,
       "this document has 4 pages; the signed record says it has 3. Pages have been added or "
       "removed."},
      {"3", "4", 2, true,
       "this document has 2 pages; the signed record says it has 4. Pages have been added or "
       "removed."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.human.value_or("<absent>") + " / " + c.document.value_or("<absent>"));
    const manifest::Manifest m = layoutManifest(c.human, c.document);
    outcome::Findings findings;
    // The manifest is passed along with the layout read from it because the message quotes the
    // field texts: "two" is shown as written, although the layout holds only -1 for it.
    EXPECT_EQ(checkPageLayout(readPageLayout(m), m, c.pagesInDocument, findings), c.expectedRuns);
    if (c.expectedFailure) {
      // Asserted, because the next line indexes the first element and must not run on an empty
      // list.
      ASSERT_EQ(findings.failures.size(), 1u);
      EXPECT_EQ(findings.failures[0].text, *c.expectedFailure);
    } else {
      EXPECT_TRUE(findings.failures.empty());
    }
    EXPECT_TRUE(findings.warnings.empty());
  }
}

TEST(CheckPageLayout, QuotesRawTextsTerminalSafe) {
  // ESC, BEL and the byte 0x9B can steer a terminal, so each is expected as a backslash, an x and
  // two upper-case hex digits. The second literal is split because the 2 would be read as part of
  // the escape.
  const manifest::Manifest m = layoutManifest("1\x1b]0;owned\x07",
                                              "\x9b"
                                              "2J");
  outcome::Findings findings;
  EXPECT_FALSE(checkPageLayout(readPageLayout(m), m, 2, findings));
  ASSERT_EQ(findings.failures.size(), 1u);
  EXPECT_EQ(findings.failures[0].text,
            "the manifest does not state a usable page layout (human pages: 1\\x1B]0;owned\\x07, "
            "document pages: \\x9B2J).");
}

TEST(CheckPageLayout, AppendsAfterEarlierFindings) {
  const manifest::Manifest m = layoutManifest("1", "3");
  outcome::Findings findings;
  findings.fail(outcome::FindingCode::kPageCountDiffers, "earlier");
  // A layout of 1 and 3 is usable, so the call returns true, but the document has 2 pages, which
  // adds a second failure behind the first.
  EXPECT_TRUE(checkPageLayout(readPageLayout(m), m, 2, findings));
  ASSERT_EQ(findings.failures.size(), 2u);
  EXPECT_EQ(findings.failures[0].text, "earlier");
}

// The human count is raised to 0 only for display. The second number is taken from the unraised
// values, so -1 and 3 give 4, not 3, and it is 0 when the document count is not the larger one.
// The widest gap, from the smallest to the largest value, is 2^64 - 1 and fits only an unsigned
// 64-bit number.
TEST(PrintPageLayoutLine, ShowsNegativesAsZeroAndNeverOverflows) {
  struct Case {
    std::int64_t human;
    std::int64_t document;
    std::string counts;  // between the label and the closing words
  };
  const Case cases[] = {
      {1, 2, "1 human-readable + 1"},
      {2, 3, "2 human-readable + 1"},
      {-1, 3, "0 human-readable + 4"},
      {-1, -1, "0 human-readable + 0"},
      {2, 2, "2 human-readable + 0"},
      {5, 2, "5 human-readable + 0"},
      {0, 0, "0 human-readable + 0"},
      {kMax, -1, "9223372036854775807 human-readable + 0"},
      {kMax, kMax, "9223372036854775807 human-readable + 0"},
      // D - H beyond the signed 64-bit range: the exact difference is shown.
      {-1, kMax, "0 human-readable + 9223372036854775808"},
      {kMin, kMax, "0 human-readable + 18446744073709551615"},
      {kMin, 0, "0 human-readable + 9223372036854775808"},
      {kMax, kMin, "9223372036854775807 human-readable + 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.human) + " / " + std::to_string(c.document));
    report::Report report;
    // The usable flag is false in each row, even for 1 and 2, so the line is seen to depend on the
    // numbers alone.
    printPageLayoutLine(report, PageLayout{c.human, c.document, false});
    EXPECT_EQ(report.text,
              "Page layout     : " + c.counts + " machine-readable, per the signature\n");
  }
}

}  // namespace
}  // namespace kv::page
