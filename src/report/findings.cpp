/*
 * Turns the recorded findings and a few flags into one verdict, prints its wording and returns the
 * matching exit code. selectVerdict ranks the conditions, exitCodeOf maps the outcome, and
 * printVerdict uses both, so the printed text and the exit code come from the same choice. The
 * checks must have finished recording before printVerdict runs, because it reads the failure list
 * to choose the verdict and its notes.
 */
#include "report/findings.h"

#include "report/closing_notes.h"

namespace kv::report {
namespace {

void printSection(Report& report, std::string_view heading,
                  const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  report.line(heading);
  for (const std::string& entry : entries) report.line("  \u00B7 " + entry);
  report.empty();
}

}  // namespace

// The order of the tests is the ranking. One failure together with a signer mismatch gives
// kAltered, since a signer says little about a record that was changed. Warnings are not
// consulted.
VerdictKind selectVerdict(const Findings& findings, const VerdictInputs& inputs) {
  if (!findings.failures.empty()) return VerdictKind::kAltered;
  if (inputs.signerMismatch) return VerdictKind::kSignerMismatch;
  // Reached only without a mismatch, so a supplied fingerprint counts as matching here. Testing
  // this before signerMismatch would report a wrong signer as the expected one.
  if (inputs.expectedFingerprintSupplied) return VerdictKind::kUnalteredSignerMatches;
  return VerdictKind::kUnalteredSignerNotEstablished;
}

// Both unaltered verdicts share one exit code, so a calling script cannot tell from the code alone
// whether a fingerprint was supplied and matched.
run::ExitCode exitCodeOf(VerdictKind verdict) {
  switch (verdict) {
    case VerdictKind::kAltered:
      return run::ExitCode::kAltered;
    case VerdictKind::kSignerMismatch:
      return run::ExitCode::kSignerMismatch;
    case VerdictKind::kUnalteredSignerMatches:
    case VerdictKind::kUnalteredSignerNotEstablished:
      break;
  }
  return run::ExitCode::kUnaltered;
}

void printFindingSections(Report& report, const Findings& findings) {
  printSection(report, "--- warnings ---", findings.warnings);
  printSection(report, "--- failures ---", findings.failures);
}

run::ExitCode printVerdict(Report& report, const Findings& findings, const VerdictInputs& inputs) {
  const VerdictKind verdict = selectVerdict(findings, inputs);
  // Shared by two verdicts and deliberately cut mid-sentence: the next line printed in both cases
  // must go on with "as signed".
  constexpr std::string_view kUnalteredFirst =
      "The manifest is byte-for-byte as signed, the pages are character-for-character";
  switch (verdict) {
    case VerdictKind::kAltered:
      report.line("VERDICT: ALTERED.");
      report.empty();
      report.line("Do not rely on this document without resolving every finding above.");
      // An annotation that is the only failure may be a court's own exhibit
      // stamp, so the reader is told the record underneath is intact.
      if (inputs.hasAnnotatedPages && findings.failures.size() == 1 && inputs.annotationNote) {
        inputs.annotationNote(report);
      }
      // Unlike the annotation note, this one does not depend on the number of failures. The
      // callback is tested first because calling an empty std::function throws.
      if (inputs.pageTextMismatch && inputs.pageTextNote) inputs.pageTextNote(report);
      break;
    case VerdictKind::kSignerMismatch:
      report.line("VERDICT: UNALTERED, BUT NOT THE SIGNER YOU EXPECTED.");
      report.empty();
      report.line("Nothing on this record has been altered since it was signed, and the pages say");
      report.line("what the signed manifest says they say. It was signed by a different");
      report.line("installation from the fingerprint you supplied. A genuine certificate reads");
      report.line("this way after a Mac is replaced; so does one issued by somebody else.");
      break;
    case VerdictKind::kUnalteredSignerMatches:
      report.line(
          "VERDICT: UNALTERED SINCE SIGNING (SIGNER MATCHES THE FINGERPRINT YOU SUPPLIED).");
      report.empty();
      report.line(kUnalteredFirst);
      report.line("as signed, the document does not contradict itself, and the signing key is the");
      report.line("one you supplied. Whose installation that fingerprint belongs to rests on how");
      report.line("you obtained it, not on anything this tool checked.");
      break;
    case VerdictKind::kUnalteredSignerNotEstablished:
      report.line("VERDICT: UNALTERED SINCE SIGNING (SIGNER NOT ESTABLISHED).");
      report.empty();
      report.line(kUnalteredFirst);
      report.line("as signed, and the document does not contradict itself. No fingerprint was");
      report.line("supplied, so this tool has checked the document only against a key taken from");
      report.line("inside the same document.");
      break;
  }
  // The cases above leave the switch with break rather than return, so that the closing notes
  // follow each verdict.
  printClosingNotes(report);
  return exitCodeOf(verdict);
}

}  // namespace kv::report
