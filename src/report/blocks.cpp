/*
 * Prints the body of the text report block by block, setting the few values that vary into fixed
 * wording. No check is run here: results arrive as enums, flags and optionals, and a switch or a
 * fallback picks the lines. The blocks share no state beyond the Report they write to, but they
 * refer to each other by label and by the word "above", so they read correctly only in check
 * order: signature, page text, signing key. Manifest values pass through shown() here, while
 * finding texts and the file name are printed as given.
 */
#include "report/blocks.h"

#include <array>
#include <optional>

#include "page/annotations.h"

namespace kv::report {
namespace {

// The width equals that of "  RESULT        : " (2 + 6 + 8 + 2 characters), so continuation lines
// start under the first character of the value. Changing a label's width means changing this too.
constexpr std::string_view kIndent = "                  ";  // 18 spaces: under the value column

// The fallback stands in only for a key that is absent; a key that is present with an empty value
// keeps that value. Both go through shown(), so callers can join the result into a line directly.
std::string valueOr(const manifest::Manifest& manifest, std::string_view key,
                    std::string_view fallback) {
  std::optional<std::string_view> value = manifest.find(key);
  return shown(value ? *value : fallback);
}

// max(D - H, 0). D - H always lies in (-2^64, 2^64), so when D > H the true
// difference is in (0, 2^64) and unsigned wrap-around subtraction gives it
// exactly: the line shows the exact value even where it does not fit int64.
std::string machinePagesText(std::int64_t humanPages, std::int64_t documentPages) {
  // This test has to come before the subtraction: with 3 document pages and 5 human pages the
  // unsigned result would wrap to 18446744073709551614 instead of reading 0.
  if (documentPages <= humanPages) return "0";
  // Both operands are converted before subtracting because signed overflow is undefined. At the
  // extreme, INT64_MAX - INT64_MIN, the unsigned result is 18446744073709551615, the exact
  // difference.
  const std::uint64_t difference =
      static_cast<std::uint64_t>(documentPages) - static_cast<std::uint64_t>(humanPages);
  return std::to_string(difference);
}

// Keep the size in step with the list: with fewer strings than 11 the remaining entries would be
// empty views and still be printed, and with more it does not compile. printAnnotationsLine sends
// the reader to CHECK 2 for the limits stated here.
constexpr std::array<std::string_view, 11> kMatchesLines = {
    "  Establishes   : the text this PDF declares for the certificate page \u2014 the",
    "                  prose status, methodology and limitations included \u2014 is",
    "                  character-for-character the text that was signed. A genuine",
    "                  seal moved onto a different page fails here.",
    "  Does not      : establish that the page LOOKS the way that text reads. Text",
    "                  and ink are separate layers in a PDF: shapes and images drawn",
    "                  over the page can cover a value and display another in its",
    "                  place without altering one character of the text above. That",
    "                  is a demonstrated forgery, not a theoretical one, and this",
    "                  check cannot see it. Read the page and compare it against the",
    "                  manifest printed below with your own eyes.",
};

// An empty list prints nothing at all, not even the heading. Entries keep the order they were
// recorded in, and their text is not passed through shown() here, so it must be fit for display
// when it is recorded.
void printSection(Report& report, std::string_view heading,
                  const std::vector<outcome::Finding>& entries) {
  if (entries.empty()) return;
  report.line(heading);
  for (const outcome::Finding& entry : entries) report.line("  \u00B7 " + entry.text);
  report.blankLine();
}

}  // namespace

// A missing field never drops a line, it only changes its value: a manifest with none of the tool
// keys gives "Tool            : ? ? (build ?)".
void printManifestHeader(Report& report, std::string_view fileName, std::int64_t pageCount,
                         std::string_view sealSourceText, const manifest::Manifest& manifest) {
  printReportHeader(report, fileName, pageCount, sealSourceText);
  report.line("Schema version  : " + valueOr(manifest, manifest::kSchemaVersion, "unknown"));
  report.line("Tool            : " + valueOr(manifest, manifest::kToolName, "?") + " " +
              valueOr(manifest, manifest::kToolVersion, "?") + " (build " +
              valueOr(manifest, manifest::kToolBuild, "?") + ")");
}

void printPageCanonLine(Report& report, const manifest::Manifest& manifest) {
  report.line("Page canon      : " + valueOr(manifest, manifest::kPageCanonAlgorithm, "absent"));
}

void printPageLayoutLine(Report& report, const page::PageLayout& layout) {
  // A count of -1, or any other negative, reads as 0 here. For 2 human pages in a document of 5
  // the line says "2 human-readable + 3 machine-readable".
  const std::int64_t human = layout.humanPages > 0 ? layout.humanPages : 0;
  report.line("Page layout     : " + std::to_string(human) + " human-readable + " +
              machinePagesText(layout.humanPages, layout.documentPages) +
              " machine-readable, per the signature");
}

// Used in place of printSignaturePassed, not in addition to it. This block brings its own empty
// lines before and after, which the passing block does not.
void printSignatureFailure(Report& report) {
  report.blankLine();
  report.line("CHECK 1  SIGNATURE OVER THE MANIFEST");
  report.line("  RESULT        : DOES NOT VERIFY");
  report.line("                  The manifest carried on this document is not the manifest");
  report.line("                  signed by the key carried on it \u2014 either the manifest was");
  report.line("                  altered after signing, or the signature and the key do not");
  report.line("                  belong together.");
  report.blankLine();
  report.line("No further check is meaningful: every other check compares this document");
  report.line("against that manifest, and the manifest is not trustworthy.");
  report.blankLine();
}

// The claim is limited to the bytes and the key carried on the document. Who holds the key is left
// to CHECK 3, so that label must stay the same as the title in printSigningKeyBlock.
void printSignaturePassed(Report& report) {
  report.line("CHECK 1  SIGNATURE OVER THE MANIFEST");
  report.line("  RESULT        : VERIFIES");
  report.line("  Establishes   : the manifest bytes on this document are byte-for-byte the");
  report.line("                  bytes signed by the public key on this document.");
  report.line("  Does not      : establish who signed them, or that anything described in");
  report.line("                  the manifest happened. See CHECK 3.");
}

// Builds one string with two embedded line feeds, so that a single report.line() call prints all
// three lines. The numbers are inserted as they stand in the record, for example "first difference
// at character 12 of 340 signed / 338 on the page".
std::string firstDifferenceLines(const page::FirstDifference& difference) {
  std::string out;
  out.append(kIndent)
      .append("first difference at character ")
      .append(std::to_string(difference.character))
      .append(" of ")
      .append(std::to_string(difference.signedLength))
      .append(" signed / ")
      .append(std::to_string(difference.pageLength))
      .append(" on the page\n");
  // The ellipses are fixed text around both excerpts, so they appear even where an excerpt reaches
  // the start or end of its text. The excerpts come from the document and therefore go through
  // shown().
  out.append(kIndent)
      .append("signed : \u2026")
      .append(shown(difference.signedExcerpt))
      .append("\u2026\n");
  out.append(kIndent)
      .append("page   : \u2026")
      .append(shown(difference.pageExcerpt))
      .append("\u2026");
  return out;
}

// Each case prints its own RESULT line and returns. There is no default label, so a compiler that
// warns about unhandled enumerators can point here when a result is added.
void printPageTextBlock(Report& report, const page::PageTextState& state) {
  report.line("CHECK 2  PAGE TEXT \u2014 binds the printed page to the manifest");
  switch (state.result) {
    case page::PageTextResult::kNotPerformed:
      report.line("  RESULT        : NOT PERFORMED");
      return;
    case page::PageTextResult::kMatches:
      report.line("  RESULT        : MATCHES \u2014 every character of page 1.." +
                  std::to_string(state.humanPages) + " is the text that was signed");
      for (std::string_view line : kMatchesLines) report.line(line);
      return;
    case page::PageTextResult::kMismatch:
      report.line("  RESULT        : MISMATCH");
      // These values only help the reader find the change. The mismatch stands whether or not the
      // list has entries, so the heading is left out when there are none.
      if (!state.missingSignedValues.empty()) {
        report.line("  signed values no longer on the page (advisory, not the check itself):");
        for (const std::string& entry : state.missingSignedValues) {
          report.line(std::string(kIndent).append("- ").append(shown(entry)));
        }
      }
      // A mismatch recorded without a difference prints a default-constructed one, which keeps the
      // block at its three closing lines and avoids reading an empty optional.
      report.line(firstDifferenceLines(state.firstDifference.value_or(page::FirstDifference{})));
      return;
  }
}

// Must be printed after printPageTextBlock, since its last sentence sends the reader to the
// difference shown there.
void printPageTextNote(Report& report) {
  report.blankLine();
  report.line("On the page-text finding specifically: this comparison is taken over the text");
  report.line("the PDF declares, with all spacing removed, and it was measured to survive");
  report.line("the merge that builds the delivered file, a re-save, and a re-emit through");
  report.line("CoreGraphics. Re-saving a certificate in another PDF tool does not change it.");
  report.line(
      "A tool that rebuilds the text layer outright \u2014 a scan-and-OCR round trip \u2014");
  report.line("would. Read the difference printed above before choosing between those.");
}

// Prints exactly one line in either case. With no pages it still limits the claim, because ink
// drawn into the page content is not an annotation object and would not be listed.
void printAnnotationsLine(Report& report, const std::vector<std::int64_t>& pages) {
  if (pages.empty()) {
    report.line(
        "  ANNOTATIONS   : no annotation objects. This is not a finding that the page carries no "
        "added ink \u2014 see CHECK 2");
  } else {
    report.line("  ANNOTATIONS   : PRESENT on page(s) " + page::joinedPageNumbers(pages) +
                " \u2014 an overlay the signature does not cover");
  }
}

// The closing sentence states that the manifest verifies and the page text matches. It would be
// false next to a signature or page-text failure, so the caller has to make sure that the
// annotation is the only one.
void printAnnotationNote(Report& report) {
  report.blankLine();
  report.line("This document's ONLY finding is an annotation. Read it before concluding");
  report.line("anything: an exhibit sticker, a Bates number or a reviewer's note is an");
  report.line("annotation too, and one of those is added to evidence documents as a matter");
  report.line("of routine. It is reported as a failure because an annotation displays text");
  report.line("the signature does not cover, and this tool cannot tell a court stamp from a");
  report.line("forged one. The record underneath it is intact: the manifest verifies and");
  report.line("the page text matches.");
}

void printSigningKeyBlock(Report& report, const crypto::SigningKeyState& state) {
  // Chosen first because its line comes near the end of the block; each of the three cases assigns
  // it.
  std::string reconciled;
  switch (state.reconciliation) {
    case crypto::Reconciliation::kNotAttempted:
      reconciled = "NOT ATTEMPTED \u2014 no --expect-fingerprint was given";
      break;
    case crypto::Reconciliation::kMatches:
      reconciled = "MATCHES the fingerprint you supplied";
      break;
    case crypto::Reconciliation::kDoesNotMatch:
      reconciled = "DOES NOT MATCH the fingerprint you supplied (" +
                   shown(state.expectedFingerprint.value_or("")) + ")";
      break;
  }
  report.line("CHECK 3  THE SIGNING KEY");
  report.line("  on this document        : " + state.documentFingerprint);
  report.line("  recorded in the manifest: " + shown(state.recordedFingerprint.value_or("absent")));
  // RESULT and RECONCILED come from separate fields, so a key can be CONSISTENT and still not
  // match the supplied fingerprint. The std::string is needed because two character pointers
  // cannot be added.
  report.line(std::string("  RESULT        : ") +
              (state.consistent ? "CONSISTENT" : "CONTRADICTED"));
  report.line("  key backing   : " + shown(state.keyBacking.value_or("unknown")));
  report.line("  RECONCILED    : " + reconciled);
  report.line("  Establishes   : nothing about authorship on its own. This key was read from");
  report.line("                  inside the document being checked, so the document vouches");
  report.line("                  for itself. Anyone can generate a P-256 key and sign any");
  report.line("                  manifest with it; the result passes CHECK 1.");
  report.line("  To reconcile  : compare the fingerprint above against the one shown in");
  report.line("                  Kavelorne Dravo > Settings > Wipe & Identity on the");
  report.line("                  installation said to have produced this certificate, or");
  report.line("                  against a certificate from that installation already known");
  report.line("                  to be genuine, and pass it with --expect-fingerprint.");
}

// Prints the digest it is handed and computes nothing, so the caller must pass the hash of the
// manifest bytes as carried for the printed command to reproduce it.
void printManifestDigestBlock(Report& report, std::string_view manifestSha256) {
  report.line(std::string("MANIFEST DIGEST : ").append(manifestSha256));
  report.line("                  SHA-256 of the signed bytes as carried. Reproduce with");
  report.line("                  base64 -d < manifest.b64 | shasum -a 256.");
}

void printFindingSections(Report& report, const outcome::Findings& findings) {
  printSection(report, "--- warnings ---", findings.warnings);
  printSection(report, "--- failures ---", findings.failures);
}

}  // namespace kv::report
