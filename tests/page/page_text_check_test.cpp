/*
 * Checks the comparison between the text a PDF declares for its first n pages and the text stored
 * in the manifest, and the report block made from the outcome. checkPageText returns a
 * PageTextState or, when the pages yield no text, a PageTextUnextractable, and adds failures to
 * the findings it is given. Some tests take the state from the real check; others set the result
 * by hand and let the local printPageTextBlock complete it before printing. The functions that
 * work on the whole text serve as the yardstick for the check that goes page by page.
 */
#include "page/page_text_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page/canon.h"
#include "page/missing_values.h"
#include "platform/unicode.h"
#include "report/blocks.h"
#include "support/fake_pdf_source.h"
#include "support/finding_texts.h"

namespace kv::page {
namespace {

using report::printPageTextNote;

// The block as the report prints it for `state`, with the advisory list and
// the first difference worked out from `m` and the declared canonical text.
void printPageTextBlock(report::Report& report, PageTextState state, const manifest::Manifest& m,
                        const std::string& declared = "") {
  // The state is taken by value, so filling it in leaves the caller's copy alone. For the other
  // results the manifest and the declared text play no part.
  if (state.result == PageTextResult::kMismatch) {
    // A manifest without the field is treated as having an empty signed text.
    const std::string signedText(m.find(manifest::kPageCanonicalText).value_or(""));
    state.missingSignedValues = missingSignedValues(signedText, declared, m);
    state.firstDifference = locateFirstDifference(signedText, declared);
  }
  report::printPageTextBlock(report, state);
}

// Joins the finder and its formatter, so the tests compare the printed lines, with their cuts and
// escapes, and not the parts of the difference.
std::string firstDifference(std::string_view signedText, std::string_view pageText) {
  return report::firstDifferenceLines(locateFirstDifference(signedText, pageText));
}

using testing::FakePdfSource;

// Pages 1 and 2 declare "HelloWorldSecondpage" once canonicalised; page 3 is
// the machine-readable page and never contributes.
constexpr char kDeclared[] = "HelloWorldSecondpage";
// Digest of kDeclared in lower-case hex, the form in which the check prints the one it computes. A
// recorded digest in upper case counts as different.
constexpr char kDeclaredDigest[] =
    "40579f1c8e4faff11e885446f11a48cb28c332f160d22295c956b504f4b68d4b";

// The line feed, the space and the tab make the raw pages differ from kDeclared, so a match proves
// that canonicalising took place. Each call gives a new document that a test can alter freely.
FakePdfSource threePages() {
  return FakePdfSource({"Hello World\n", "Second\tpage", "SIGNED MANIFEST ..."});
}

// A nullopt leaves the field out; an empty string stores it empty. The test for missing page text
// needs both forms.
manifest::Manifest pageManifest(std::optional<std::string> text,
                                std::optional<std::string> digest) {
  manifest::Manifest m;
  m.fields.emplace_back("toolName", "Kavelorne");
  if (text) m.fields.emplace_back("pageCanonicalText", *text);
  if (digest) m.fields.emplace_back("pageCanonicalSHA256", *digest);
  return m;
}

constexpr char kF1[] =
    "the text of the certificate page does not match the text inside the signature.";
constexpr char kF3[] =
    "the signed record carries no page text, so nothing printed on this certificate is covered "
    "by the signature.";

// The recorded digest is given as it is printed, so with any escapes already made. The computed
// one belongs to the signed text in the manifest, not to the text of the pages.
std::string f2(const std::string& recorded, const std::string& computed) {
  return "the manifest's own page digest (" + recorded +
         ") is not the digest of the page text it carries (" + computed + ").";
}

// For tests that expect the check to end with a state. The default n of 2 fits threePages, whose
// third page is the machine page.
PageTextState run(const FakePdfSource& document, const manifest::Manifest& m,
                  outcome::Findings& findings, std::int64_t n = 2) {
  auto outcome = checkPageText(document, m, n, findings);
  EXPECT_TRUE(std::holds_alternative<PageTextState>(outcome));
  // std::get throws on the wrong alternative, so after the failed expectation an empty state is
  // returned and the caller can go on to its other checks.
  if (!std::holds_alternative<PageTextState>(outcome)) return {};
  return std::get<PageTextState>(outcome);
}

// Two questions are kept apart. Whether the pages give the signed text sets the result; whether
// the recorded digest is that of the signed text only adds a failure. A wrong digest therefore
// leaves kMatches in place, and when both go wrong the text failure comes first.
TEST(CheckPageText, ComparesTextAndDigestInThatOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> digest;
    PageTextResult expected;
    std::vector<std::string> failures;
  };
  const std::string upper = "40579F1C8E4FAFF11E885446F11A48CB28C332F160D22295C956B504F4B68D4B";
  // As long as a real digest, so the row tests the value and not the length.
  const std::string wrong(64, '0');
  // In the row where both go wrong, the computed digest is that of "HelloWorld", the signed text,
  // although the pages give kDeclared.
  const Case cases[] = {
      {"identical", kDeclared, kDeclaredDigest, PageTextResult::kMatches, {}},
      {"digest absent", kDeclared, std::nullopt, PageTextResult::kMatches, {}},
      {"digest differs only in case",
       kDeclared,
       upper,
       PageTextResult::kMatches,
       {f2(upper, kDeclaredDigest)}},
      {"digest wrong", kDeclared, wrong, PageTextResult::kMatches, {f2(wrong, kDeclaredDigest)}},
      // The digest is of the signed text, so a mismatch with its right digest has only F1.
      {"text differs", "HelloWorldSecondPage", std::nullopt, PageTextResult::kMismatch, {kF1}},
      {"text differs, digest wrong",
       "HelloWorld",
       wrong,
       PageTextResult::kMismatch,
       {kF1, f2(wrong, "872e4e50ce9990d8b041330c47c9ddd11bec6b503ae9386a99da8584e9bb12c4")}},
      // Not canonicalised by the verifier: spaces left in the signed text never match.
      {"signed text with a space",
       "HelloWorld Secondpage",
       std::nullopt,
       PageTextResult::kMismatch,
       {kF1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePdfSource document = threePages();
    outcome::Findings findings;
    const PageTextState state = run(document, pageManifest(c.text, c.digest), findings);
    EXPECT_EQ(state.result, c.expected);
    // The state carries n on to the report, which prints it as the end of the range 1..2.
    EXPECT_EQ(state.humanPages, 2);
    EXPECT_EQ(testing::textsOf(findings.failures), c.failures);
    EXPECT_TRUE(findings.warnings.empty());
  }
}

TEST(CheckPageText, ComparesByCanonicalEquivalence) {
  // Signed text decomposed (e + combining acute); the page canonicalises to U+00E9.
  FakePdfSource document({"Caf\u00e9 Ltd", "x"});
  outcome::Findings findings;
  // With n at 1 the second page stays out of the comparison; its x would otherwise turn the match
  // into a mismatch.
  const PageTextState state =
      run(document, pageManifest("Cafe\u0301Ltd", std::nullopt), findings, 1);
  EXPECT_EQ(state.result, PageTextResult::kMatches);
  EXPECT_TRUE(findings.failures.empty());
}

// The check reads one page at a time; its answer must be the one worked out
// over the whole declared text, wherever the pages split it: a mark that
// joins the last letter of the page before, a difference inside a
// multi-byte character, at a page boundary, or in ill-formed signed text.
TEST(CheckPageText, PageByPageGivesTheWholeTextAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // the human pages; one machine page follows
    std::string signedText;
  };
  // An excerpt starts 30 scalars before the difference. With 40 letters in front, a difference at
  // 40 makes it start at 10, inside the prefix, so the text before the difference has to be cut
  // correctly too.
  const std::string longPrefix(40, 'x');
  // U+00E9 and U+00E8 are C3 A9 and C3 A8 in UTF-8. Comparing bytes finds the difference in the
  // middle of the character, while the report has to count and print whole scalars.
  const Case cases[] = {
      {"mark opening the next page",
       {"Cafe", "\u0301 Ltd SerialNo-123456"},
       "Caf\u00e9LtdSerialNo-123456"},
      {"mark opening the next page, differs after", {"Cafe", "\u0301 Ltd"}, "Caf\u00e9LtdX"},
      {"differs inside a two-byte character",
       {longPrefix + "\u00e9", "tail"},
       longPrefix + "\u00e8tail"},
      {"differs at the page boundary",
       {"SerialNo-123456", "ModelAB-98765"},
       "SerialNo-123456ModelAB-12345"},
      {"page text longer", {"SerialNo-123456", "extra"}, "SerialNo-123456"},
      {"page text shorter", {"Serial"}, "SerialNo-123456ModelAB-98765"},
      {"ill-formed signed text",
       {longPrefix,
        "\xef\xbf\xbd"
        "ABC"},
       longPrefix + "\xff"
                    "ABD"},
      {"differs on the first page",
       {"AAAAAAA ModelAB-98765", "SerialNo-123456"},
       "BModelAB-98765SerialNo-123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts = c.pages;
    // Placed after the human pages and not counted in n, so its text must not turn up in the
    // result.
    texts.push_back("machine page");
    FakePdfSource document(texts);
    manifest::Manifest m = pageManifest(c.signedText, std::nullopt);
    // Two values for the advisory list. When the page text is only "Serial", both are in the
    // signed text and gone from the page. In the row that differs on the first page both still
    // stand after the difference, so a search that ended there would list them wrongly.
    m.fields.emplace_back("driveSerial", "SerialNo-123456");
    m.fields.emplace_back("driveModel", "ModelAB-98765");
    const auto n = static_cast<std::int64_t>(c.pages.size());
    const std::string declared = declaredPageText(document, n).value_or("");

    outcome::Findings findings;
    const PageTextState state = run(document, m, findings, n);
    // Whether a row matches is worked out here, not stated in the table. In the first row the page
    // break keeps e and U+0301 apart while the signed text has U+00E9; the two are canonically
    // equal, so a match is expected.
    const bool equal = unicode::canonicallyEqual(declared, c.signedText);
    EXPECT_EQ(state.result, equal ? PageTextResult::kMatches : PageTextResult::kMismatch);
    if (equal) continue;
    EXPECT_EQ(state.missingSignedValues, missingSignedValues(c.signedText, declared, m));
    // Asserted, because dereferencing an empty optional below is undefined. A failure here leaves
    // the whole test, so later rows are not run.
    ASSERT_TRUE(state.firstDifference.has_value());
    EXPECT_EQ(report::firstDifferenceLines(*state.firstDifference),
              firstDifference(c.signedText, declared));
  }
}

TEST(CheckPageText, NoSignedPageTextIsF3WithoutReadingThePages) {
  // A field that is left out and one that is stored empty both count as no page text.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    FakePdfSource document = threePages();
    outcome::Findings findings;
    // Recorded beforehand to show that the check adds to the findings and does not clear them.
    findings.fail(outcome::FindingCode::kPageCountDiffers, "earlier");
    // A wrong digest is not looked at once there is no text.
    const PageTextState state = run(document, pageManifest(text, "wrong"), findings);
    EXPECT_EQ(state.result, PageTextResult::kNotPerformed);
    EXPECT_EQ(testing::textsOf(findings.failures), (std::vector<std::string>{"earlier", kF3}));
    EXPECT_TRUE(document.textReads.empty());
  }
}

TEST(CheckPageText, UnextractableTextEndsWithReasonAndDetail) {
  const std::string detail =
      "The pages may be scanned images, or use fonts with no character mapping. This\n"
      "tool cannot read them; compare the printed page against the manifest reproduced\n"
      "on the machine-readable page by hand.";
  struct Case {
    const char* name;
    FakePdfSource document;
    std::int64_t n;
  };
  FakePdfSource noText = threePages();
  noText.pages[1].text.reset();
  FakePdfSource missingPage = threePages();
  missingPage.pages[0].present = false;
  // Both pages have text, but U+00A0 counts as white space like the rest, so nothing remains of
  // the human pages.
  FakePdfSource blank({" \n\t", "\u00a0", "machine"});
  const Case cases[] = {
      {"fewer pages than n", FakePdfSource({"a", "b"}), 3},
      {"page without text", noText, 2},
      {"page absent", missingPage, 2},
      {"nothing left after canonicalising", blank, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome::Findings findings;
    // Called directly because run expects the other outcome. The recorded digest is wrong on
    // purpose: had the check gone on to compare it, a failure would be recorded, but the list has
    // to stay empty and the explanation travels in the returned value.
    auto outcome = checkPageText(c.document, pageManifest(kDeclared, "wrong"), c.n, findings);
    ASSERT_TRUE(std::holds_alternative<PageTextUnextractable>(outcome));
    const auto& ending = std::get<PageTextUnextractable>(outcome);
    // The reason names the range that was asked for, not the page that failed: n = 3 on a two-page
    // document gives "1..3".
    EXPECT_EQ(ending.reason, "the text of page 1.." + std::to_string(c.n) +
                                 " could not be extracted from this PDF");
    EXPECT_EQ(ending.detail, detail);
    EXPECT_TRUE(findings.failures.empty());
  }
}

TEST(CheckPageText, RecordedDigestIsQuotedTerminalSafe) {
  FakePdfSource document = threePages();
  outcome::Findings findings;
  // The recorded digest is free text from the manifest, so ESC and DEL in it must be shown as
  // escapes. The computed digest is plain hex and needs none.
  run(document, pageManifest(kDeclared, "\x1b[2Jab\x7f"), findings);
  ASSERT_EQ(findings.failures.size(), 1u);
  EXPECT_EQ(findings.failures[0].text, f2("\\x1B[2Jab\\x7F", kDeclaredDigest));
}

// The counts read as position, signed length and page length: "3 of 3 signed / 4". Both excerpts
// have an ellipsis at each end even when nothing was cut. The last line has no line feed, so tests
// that compare a whole report add one.
std::string differenceLines(const std::string& counts, const std::string& signedExcerpt,
                            const std::string& pageExcerpt) {
  return "                  first difference at character " + counts +
         " on the page\n"
         "                  signed : \u2026" +
         signedExcerpt + "\u2026\n                  page   : \u2026" + pageExcerpt + "\u2026";
}

// `length` letters cycling through the alphabet, so excerpts show where they start.
std::string letters(std::size_t length, std::size_t from = 0) {
  // letters(90, 70) is the same text as scalars 70 to 159 of letters(200), so an expected excerpt
  // can be written by its offset.
  std::string s;
  for (std::size_t i = from; i < from + length; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

// The position is the number of equal scalars before the difference. An excerpt takes up to 30
// scalars before it and up to 60 from it onwards. At 100 of 200 that is 70 to 159, 90 in all; at 0
// nothing stands before it and 60 remain.
TEST(FirstDifference, CountsScalarsAndCutsTheExcerpts) {
  struct Case {
    const char* name;
    std::string signedText;
    std::string pageText;
    std::string expected;
  };
  std::string page200 = letters(200);
  // The helper makes only upper-case letters, so a lower-case x is sure to differ from the one it
  // replaces.
  page200[100] = 'x';
  std::string page100 = letters(100);
  page100[0] = 'x';
  // Where one text is the start of the other, the difference lies just past the end of the
  // shorter: ABC against ABCD gives 3 of 3. U+1D400 takes four bytes in UTF-8 but counts as one,
  // so Q and R differ at 1.
  const Case cases[] = {
      {"signed is a prefix", "ABC", "ABCD", differenceLines("3 of 3 signed / 4", "ABC", "ABCD")},
      {"page is a prefix", "ABCD", "AB", differenceLines("2 of 4 signed / 2", "ABCD", "AB")},
      {"middle of 200", letters(200), page200,
       differenceLines("100 of 200 signed / 200", letters(90, 70),
                       letters(30, 70) + "x" + letters(59, 101))},
      {"at the start", letters(100), page100,
       differenceLines("0 of 100 signed / 100", letters(60), "x" + letters(59, 1))},
      // Scalars, not bytes and not characters: U+00E9 is one, e + U+0301 two.
      {"scalars", "\u00e9\u00e9A", "\u00e9\u00e9B",
       differenceLines("2 of 3 signed / 3", "\u00e9\u00e9A", "\u00e9\u00e9B")},
      {"decomposed", "e\u0301X", "e\u0301Y",
       differenceLines("2 of 3 signed / 3", "e\u0301X", "e\u0301Y")},
      {"astral", "\U0001D400Q", "\U0001D400R",
       differenceLines("1 of 2 signed / 2", "\U0001D400Q", "\U0001D400R")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstDifference(c.signedText, c.pageText), c.expected);
  }
}

TEST(FirstDifference, ControlCharactersCountOnceAndPrintEscaped) {
  // The signed text is the forger's: an ESC is one scalar in the count and
  // \x1B in the excerpt.
  EXPECT_EQ(firstDifference("AB\x1b[2JC", "AB\x1b[2JD"),
            differenceLines("6 of 7 signed / 7", "AB\\x1B[2JC", "AB\\x1B[2JD"));
}

constexpr char kTitle[] = "CHECK 2  PAGE TEXT \u2014 binds the printed page to the manifest\n";

TEST(PrintPageTextBlock, NotPerformedIsTitleAndResultOnly) {
  report::Report report;
  // A default-built state reads as not performed, which is also what run falls back on.
  printPageTextBlock(report, PageTextState{}, pageManifest(std::nullopt, std::nullopt));
  EXPECT_EQ(report.text, std::string(kTitle) + "  RESULT        : NOT PERFORMED\n");
}

TEST(PrintPageTextBlock, MatchesPrintsTheElevenExplanationLines) {
  // The 2 becomes the end of the printed range 1..2. The empty list and the nullopt are the
  // advisory values and the first difference, which a match does not need.
  PageTextState state{PageTextResult::kMatches, 2, {}, std::nullopt};
  report::Report report;
  printPageTextBlock(report, state, pageManifest(kDeclared, std::nullopt), kDeclared);
  EXPECT_EQ(report.text,
            std::string(kTitle) +
                "  RESULT        : MATCHES \u2014 every character of page 1..2 is the text that "
                "was signed\n"
                "  Establishes   : the text this PDF declares for the certificate page \u2014 the\n"
                "                  prose status, methodology and limitations included \u2014 is\n"
                "                  character-for-character the text that was signed. A genuine\n"
                "                  seal moved onto a different page fails here.\n"
                "  Does not      : establish that the page LOOKS the way that text reads. Text\n"
                "                  and ink are separate layers in a PDF: shapes and images drawn\n"
                "                  over the page can cover a value and display another in its\n"
                "                  place without altering one character of the text above. That\n"
                "                  is a demonstrated forgery, not a theoretical one, and this\n"
                "                  check cannot see it. Read the page and compare it against the\n"
                "                  manifest printed below with your own eyes.\n");
}

TEST(PrintPageTextBlock, MismatchPrintsAdvisoryThenFirstDifference) {
  manifest::Manifest m = pageManifest("SerialSN-1234Disk0SSD", std::nullopt);
  m.fields.emplace_back("driveSerial", "SN-1234");
  // Looked for as "Disk0SSD", which is still on the page, so only driveSerial is listed.
  m.fields.emplace_back("driveModel", "Disk 0 SSD");
  PageTextState state{PageTextResult::kMismatch, 1, {}, std::nullopt};
  report::Report report;
  printPageTextBlock(report, state, m, "SerialSN-9999Disk0SSD");
  // "SerialSN-" takes positions 0 to 8, so the texts part at 9, and both are 21 scalars long.
  EXPECT_EQ(
      report.text,
      std::string(kTitle) +
          "  RESULT        : MISMATCH\n"
          "  signed values no longer on the page (advisory, not the check itself):\n"
          "                  - driveSerial = SN-1234\n" +
          differenceLines("9 of 21 signed / 21", "SerialSN-1234Disk0SSD", "SerialSN-9999Disk0SSD") +
          "\n");
}

TEST(PrintPageTextBlock, MismatchWithoutAdvisoryHasNoHeading) {
  PageTextState state{PageTextResult::kMismatch, 1, {}, std::nullopt};
  report::Report report;
  // The manifest's only other value, the tool name, does not occur in "ABC", so no value was lost
  // and the advisory heading is left out with its list.
  printPageTextBlock(report, state, pageManifest("ABC", std::nullopt), "ABCD");
  EXPECT_EQ(report.text, std::string(kTitle) + "  RESULT        : MISMATCH\n" +
                             differenceLines("3 of 3 signed / 4", "ABC", "ABCD") + "\n");
}

TEST(PrintPageTextBlock, AdvisoryEntriesArePrintedTerminalSafe) {
  // canon-1 drops the ESC, so the value is looked for as "Operator[31mEve"; the
  // entry shows the value as stored, made safe.
  manifest::Manifest m = pageManifest("ByOperator[31mEve", std::nullopt);
  m.fields.emplace_back("operator", "Operator\x1b[31mEve");
  PageTextState state{PageTextResult::kMismatch, 1, {}, std::nullopt};
  report::Report report;
  printPageTextBlock(report, state, m, "ByOperatorMallory");
  // Only the entry line matters here, so it is searched for, and the whole report is shown if it
  // is not found.
  EXPECT_NE(report.text.find("                  - operator = Operator\\x1B[31mEve\n"),
            std::string::npos)
      << report.text;
  // Covers the rest of the report, where a raw ESC would not be noticed by the search for the
  // escaped entry.
  EXPECT_EQ(report.text.find('\x1b'), std::string::npos);
}

TEST(PrintPageTextNote, BeginsWithItsEmptyLine) {
  report::Report report;
  // The note brings its own empty line, so a caller that printed one before it would get two.
  printPageTextNote(report);
  EXPECT_EQ(report.text,
            "\n"
            "On the page-text finding specifically: this comparison is taken over the text\n"
            "the PDF declares, with all spacing removed, and it was measured to survive\n"
            "the merge that builds the delivered file, a re-save, and a re-emit through\n"
            "CoreGraphics. Re-saving a certificate in another PDF tool does not change it.\n"
            "A tool that rebuilds the text layer outright \u2014 a scan-and-OCR round trip \u2014\n"
            "would. Read the difference printed above before choosing between those.\n");
}

}  // namespace
}  // namespace kv::page
