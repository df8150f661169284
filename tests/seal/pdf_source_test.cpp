/*
 * Runs joinedPageText over in-memory documents, each row pairing a zero-based start index with the
 * exact text expected. Together the rows fix three rules: a page that gives no text drops out
 * along with its line feed, a start at or past the end yields an empty string, and a present but
 * empty text still counts as a page.
 */
#include "seal/pdf_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/fake_pdf_source.h"

namespace kv::seal {
namespace {

using kv::testing::FakePage;
using kv::testing::FakePdfSource;

TEST(JoinedPageText, Cases) {
  FakePdfSource middleWithoutText({"one", "", "three"});
  // The constructor makes every page present with a text, so absence has to be switched on
  // afterwards.
  middleWithoutText.pages[1].text = std::nullopt;
  FakePdfSource middleNotHandedOut({"one", "", "three"});
  middleNotHandedOut.pages[1].present = false;
  FakePdfSource noTexts({"", "", ""});
  for (FakePage& page : noTexts.pages) page.text = std::nullopt;
  const FakePdfSource document({"one", "two", "three"});
  const FakePdfSource emptyTexts({"", ""});
  const FakePdfSource lineBreaks({"a\n", " b"});

  const struct {
    const char* name;
    // Held by reference, so the documents must outlive the table.
    const FakePdfSource& document;
    std::int64_t firstIndex;
    std::string expected;
  } cases[] = {
      {"all pages", document, 0, "one\ntwo\nthree"},
      {"from the second page", document, 1, "two\nthree"},
      {"last page only", document, 2, "three"},
      {"absent text between two", middleWithoutText, 0, "one\nthree"},
      {"absent page between two", middleNotHandedOut, 0, "one\nthree"},
      {"every text absent", noTexts, 0, ""},
      {"first index at the end", document, 3, ""},
      {"first index far beyond the end", document, std::numeric_limits<std::int64_t>::max(), ""},
      {"empty texts still separated", emptyTexts, 0, "\n"},
      {"texts kept as extracted", lineBreaks, 0, "a\n\n b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinedPageText(c.document, c.firstIndex), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kv::seal
