/*
 * Checks how recorded failures and warnings become a verdict, an exit code and printed text, and
 * how untrusted text and paths are made fit to show. Findings are built as a failure list followed
 * by a warning list. The printing functions append to a Report, whose text the tests then compare
 * or search.
 */
#include "report/findings.h"

#include <gtest/gtest.h>

namespace kv::report {
namespace {

// The rows fix the precedence: any failure gives kAltered, then a signer mismatch counts, and
// after that a supplied fingerprint separates a matching signer from one not established.
TEST(Verdict, FirstRowWhoseConditionHolds) {
  const Findings none;
  const Findings oneFailure{{"a failure"}, {}};
  const Findings warningsOnly{{}, {"w1", "w2"}};
  struct Case {
    // A reference, so the named Findings above must outlive the table; a temporary in a row would
    // dangle.
    const Findings& findings;
    bool supplied;
    bool mismatch;
    VerdictKind verdict;
    run::ExitCode code;
  };
  const std::vector<Case> cases = {
      {none, false, false, VerdictKind::kUnalteredSignerNotEstablished, run::ExitCode::kUnaltered},
      {none, true, false, VerdictKind::kUnalteredSignerMatches, run::ExitCode::kUnaltered},
      {none, true, true, VerdictKind::kSignerMismatch, run::ExitCode::kSignerMismatch},
      // A failure outweighs a signer mismatch; warnings never count.
      {oneFailure, true, true, VerdictKind::kAltered, run::ExitCode::kAltered},
      {warningsOnly, false, false, VerdictKind::kUnalteredSignerNotEstablished,
       run::ExitCode::kUnaltered},
      {warningsOnly, true, true, VerdictKind::kSignerMismatch, run::ExitCode::kSignerMismatch},
  };
  for (const Case& c : cases) {
    VerdictInputs inputs;
    inputs.expectedFingerprintSupplied = c.supplied;
    inputs.signerMismatch = c.mismatch;
    EXPECT_EQ(selectVerdict(c.findings, inputs), c.verdict);
    EXPECT_EQ(exitCodeOf(selectVerdict(c.findings, inputs)), c.code);
  }
}

TEST(FindingSections, EachListOnlyWhenNotEmptyInRecordedOrder) {
  Report report;
  printFindingSections(report, Findings{});
  EXPECT_EQ(report.text, "");

  // Failures come first in the initialiser but warnings print first. The repeated f1 prints twice,
  // so entries are not merged.
  printFindingSections(report, Findings{{"f1", "f1"}, {"w1"}});
  EXPECT_EQ(report.text,
            "--- warnings ---\n  \u00B7 w1\n\n--- failures ---\n  \u00B7 f1\n  \u00B7 f1\n\n");
}

// Notes are recognisable by a marker line; which of them print depends on
// the verdict, the failure count and the page-text state.
TEST(VerdictNotes, PrintedOnlyUnderTheirConditions) {
  struct Case {
    Findings findings;
    bool annotated;
    bool mismatch;
    bool annotationNote;
    bool pageTextNote;
  };
  // The annotation note needs annotated pages and a single failure: row 1 has one, and its warning
  // does not count, while row 2 has two and loses the note. The page-text note has no such limit,
  // as row 4 prints it with two failures.
  const std::vector<Case> cases = {
      {{{"annotations"}, {"a warning"}}, true, false, true, false},
      {{{"annotations", "page count"}, {}}, true, false, false, false},
      {{{"text differs"}, {}}, false, true, false, true},
      {{{"annotations", "text differs"}, {}}, true, true, false, true},
      {{{}, {}}, true, true, false, false},  // not ALTERED: no note at all
  };
  for (const Case& c : cases) {
    VerdictInputs inputs;
    inputs.hasAnnotatedPages = c.annotated;
    inputs.pageTextMismatch = c.mismatch;
    // The callbacks stand in for the real notes, so finding a marker in the text shows that
    // printVerdict called that one.
    inputs.annotationNote = [](Report& r) { r.line("ANNOTATION NOTE"); };
    inputs.pageTextNote = [](Report& r) { r.line("PAGE TEXT NOTE"); };
    Report report;
    printVerdict(report, c.findings, inputs);
    EXPECT_EQ(report.text.find("ANNOTATION NOTE") != std::string::npos, c.annotationNote);
    EXPECT_EQ(report.text.find("PAGE TEXT NOTE") != std::string::npos, c.pageTextNote);
    if (c.annotationNote && c.pageTextNote) {
      EXPECT_LT(report.text.find("ANNOTATION NOTE"), report.text.find("PAGE TEXT NOTE"));
    }
    // The closing notes end every full report, whatever the verdict.
    EXPECT_TRUE(report.text.ends_with("check them against the manifest printed above.\n"));
  }
}

TEST(Shown, ControlsAreEscapedAndEverythingElseKept) {
  // Some literals are split because a hex escape takes in all hex digits that follow: "\x9b2J"
  // would read the 2 as part of the escape. U+009B is escaped by its scalar value, so its two
  // bytes give one \x9B, the same as the lone byte, whereas ill-formed sequences are escaped byte
  // by byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \u2014 text\twith tab\nand line feed", "plain \u2014 text\twith tab\nand line feed"},
      {"\x1b[8mhidden", "\\x1B[8mhidden"},
      {"over\rwrite", "over\\x0Dwrite"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"csi\xc2\x9b" "2J", "csi\\x9B2J"},     // U+009B, the 8-bit CSI
      {"bad\x9b" "2J", "bad\\x9B2J"},         // a lone byte that is not UTF-8
      {"\xe2\x82", "\\xE2\\x82"},             // a cut-off sequence
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},   // an encoded surrogate
      {"\xc2\xa0", "\xc2\xa0"},               // U+00A0 is not a control
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown(in), out) << out;
}

TEST(FileName, LastPathComponentOnly) {
  EXPECT_EQ(fileNameOf("cert.pdf"), "cert.pdf");
  EXPECT_EQ(fileNameOf("/srv/certs/2026/cert.pdf"), "cert.pdf");
  EXPECT_EQ(fileNameOf("../a/./cert.pdf"), "cert.pdf");
}

}  // namespace
}  // namespace kv::report
