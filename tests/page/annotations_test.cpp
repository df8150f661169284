/*
 * Runs the annotation check on fake documents and compares the report lines about annotations with
 * their exact text. checkAnnotations returns the numbers of the annotated pages and adds at most
 * one failure to the findings it is given; printAnnotationsLine takes such a list of pages. The
 * expected wording is written out here, so a change of wording in the program has to be made here
 * as well.
 */
#include "page/annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/blocks.h"
#include "support/fake_pdf_source.h"
#include "support/finding_texts.h"

namespace kv::page {
namespace {

using report::printAnnotationNote;
using report::printAnnotationsLine;

using testing::FakePage;
using testing::FakePdfSource;

// The position in counts decides the page number, starting at 1: {0, 3, 1} gives a clean page 1,
// three annotations on page 2 and one on page 3.
FakePdfSource documentWithAnnotations(const std::vector<std::size_t>& counts) {
  FakePdfSource document;
  for (std::size_t count : counts) document.pages.push_back(FakePage{true, "text", count});
  return document;
}

// Builds the expected failure text around a page list that is already joined, such as "1, 3", so
// the joining itself is tested and not repeated.
std::string a1(const std::string& pages) {
  return "this document carries annotations on page(s) " + pages +
         ". An annotation is an overlay added after the certificate was issued: it displays text "
         "to every reader, and it is not part of the page text the signature covers. A "
         "certificate as issued by this tool carries none.";
}

TEST(CheckAnnotations, ListsEachAnnotatedPageOnceAndRecordsOneFailure) {
  struct Case {
    std::vector<std::size_t> counts;
    std::vector<std::int64_t> expectedPages;
  };
  const Case cases[] = {
      {{0, 0, 0}, {}},  {{1, 0, 2}, {1, 3}},  // two on page 3, listed once
      {{0, 0, 1}, {3}},                       // the machine-readable last page counts too
      {{0, 1}, {2}},    {{5, 5, 5, 5}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    FakePdfSource document = documentWithAnnotations(c.counts);
    // Fresh findings for each case, since failures add up and the check below expects exactly one
    // however many pages are annotated.
    outcome::Findings findings;
    EXPECT_EQ(checkAnnotations(document, findings), c.expectedPages);
    EXPECT_TRUE(findings.warnings.empty());
    if (c.expectedPages.empty()) {
      EXPECT_TRUE(findings.failures.empty());
    } else {
      ASSERT_EQ(findings.failures.size(), 1u);
    }
  }
}

TEST(CheckAnnotations, FailureNamesThePagesJoinedByCommas) {
  FakePdfSource document = documentWithAnnotations({1, 0, 2});
  outcome::Findings findings;
  // An unrelated failure is put in first to show that the check appends: the earlier entry stays,
  // and the new one is at index 1.
  findings.fail(outcome::FindingCode::kPageCountDiffers, "the key differs");
  checkAnnotations(document, findings);
  ASSERT_EQ(findings.failures.size(), 2u);
  EXPECT_EQ(findings.failures[1].text, a1("1, 3"));
}

TEST(CheckAnnotations, SkipsPagesTheDocumentCannotHandOut) {
  FakePdfSource document = documentWithAnnotations({0, 3, 1});
  // Page 2 has three annotations but can't be handed out, so it is passed over without a failure
  // of its own. Page 3 keeps its number and isn't counted as the second page.
  document.pages[1].present = false;
  outcome::Findings findings;
  EXPECT_EQ(checkAnnotations(document, findings), std::vector<std::int64_t>{3});
  ASSERT_EQ(findings.failures.size(), 1u);
  EXPECT_EQ(findings.failures[0].text, a1("3"));
}

TEST(CheckAnnotations, EmptyDocumentHasNone) {
  FakePdfSource document;
  outcome::Findings findings;
  EXPECT_TRUE(checkAnnotations(document, findings).empty());
  EXPECT_TRUE(findings.failures.empty());
}

// An empty list selects the wording for no annotations. In both forms the text ends with a single
// line feed and has none before it, so spacing is left to the caller.
TEST(PrintAnnotationsLine, PrintsOneLineWithoutSurroundingEmptyLines) {
  report::Report none;
  printAnnotationsLine(none, {});
  EXPECT_EQ(none.text,
            "  ANNOTATIONS   : no annotation objects. This is not a finding that the page carries "
            "no added ink \u2014 see CHECK 2\n");

  report::Report some;
  printAnnotationsLine(some, {1, 3});
  EXPECT_EQ(some.text,
            "  ANNOTATIONS   : PRESENT on page(s) 1, 3 \u2014 an overlay the signature does not "
            "cover\n");
}

// Unlike the line above, the note brings its own leading empty line, so a caller that added one
// would print two.
TEST(PrintAnnotationNote, BeginsWithItsEmptyLine) {
  report::Report report;
  printAnnotationNote(report);
  EXPECT_EQ(report.text,
            "\n"
            "This document's ONLY finding is an annotation. Read it before concluding\n"
            "anything: an exhibit sticker, a Bates number or a reviewer's note is an\n"
            "annotation too, and one of those is added to evidence documents as a matter\n"
            "of routine. It is reported as a failure because an annotation displays text\n"
            "the signature does not cover, and this tool cannot tell a court stamp from a\n"
            "forged one. The record underneath it is intact: the manifest verifies and\n"
            "the page text matches.\n");
}

}  // namespace
}  // namespace kv::page
