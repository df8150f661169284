/*
 * Checks the text that joinedPageText builds from a document's pages, and the JoinedText buffer
 * that holds it. Pages from the given index on are joined by one line break, and a page without
 * text adds neither text nor break. The second test drives the buffer directly through growth and
 * moves.
 */
#include "seal/joined_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "support/fake_pdf_source.h"

namespace kv::seal {
namespace {

using kv::testing::FakePage;
using kv::testing::FakePdfSource;

TEST(JoinedPageText, Cases) {
  FakePdfSource middleWithoutText({"one", "", "three"});
  // An absent text is not an empty one: absent leaves "one\nthree", while two empty texts still
  // give the "\n" between them.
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
    // A reference, so the documents above must be named objects that outlive the table.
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
    // The view points into a temporary, which lives until the end of this statement; storing the
    // view for later use would leave it dangling.
    EXPECT_EQ(joinedPageText(c.document, c.firstIndex).view(), c.expected) << c.name;
  }
}

TEST(JoinedText, GrowsThroughManyAppendsAndMovesWhole) {
  // Pieces of every size up to a few pages, past many reallocations.
  JoinedText joined;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 96 * 41 = 3936, so empty pieces are appended too. The changing letter
    // exposes bytes lost or misplaced when the buffer grows.
    const std::string piece(static_cast<std::size_t>(i % 97) * 41, static_cast<char>('a' + i % 26));
    joined.append(piece);
    expected += piece;
  }
  EXPECT_EQ(joined.view(), expected);

  JoinedText moved(std::move(joined));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(joined.view().empty());  // NOLINT(bugprone-use-after-move): left empty
  // Assigning to the moved-from object and then appending shows that it is fully usable again.
  joined = std::move(moved);
  EXPECT_EQ(joined.view(), expected);
  joined.append("!");
  EXPECT_EQ(joined.view(), expected + "!");
}

}  // namespace
}  // namespace kv::seal
