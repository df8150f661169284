/*
 * Prints the fixed limits of a verification, whatever the result was. The wording points back to
 * the key, the comparison and the manifest "above", so it has to follow the blocks that print
 * them.
 */
#include "report/closing_notes.h"

namespace kv::report {

// printVerdict calls this after each of its verdicts, the good ones included. Nothing here depends
// on the run, so a statement that holds only for some results does not belong in this text.
void printClosingNotes(Report& report) {
  report.blankLine();
  report.line("What this does NOT show:");
  report.line("  \u00B7 WHO produced this document. The public key used above was read out of");
  report.line("    this same file. Anyone able to edit the file can replace that key and");
  report.line("    re-sign; the result is self-consistent and this tool cannot tell it from");
  report.line("    the original. The only defence is the fingerprint, reconciled against a");
  report.line("    record of the issuing installation obtained some other way.");
  report.line("  \u00B7 THAT ANY DRIVE WAS SANITISED. This tool reads a document. It has no");
  report.line("    access to the media, and cannot confirm that any wipe took place or that");
  report.line("    this record describes the drive it names.");
  report.line("  \u00B7 THAT WHAT YOU SEE IS WHAT WAS SIGNED. The comparison above uses the text");
  report.line("    the PDF declares. A PDF can be built to declare one string and display");
  report.line("    another. For a document that matters, read the values off the page");
  report.line("    yourself and check them against the manifest printed above.");
}

}  // namespace kv::report
