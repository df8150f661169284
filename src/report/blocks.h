// The blocks of the text report, each printed from the record of the run.
// Every outside value in them is printed shown().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/signing_key.h"
#include "manifest/manifest.h"
#include "outcome/findings.h"
#include "page/layout.h"
#include "page/page_text_check.h"
#include "report/report.h"

namespace kv::report {

// The report header followed by the "Schema version" and "Tool" lines.
// `fileName` is inserted as given (callers pass shown() text).
void printManifestHeader(Report& report, std::string_view fileName, std::int64_t pageCount,
                         std::string_view sealSourceText, const manifest::Manifest& manifest);

// "Page canon      : canon-1"; only reached once the gate has passed.
void printPageCanonLine(Report& report, const manifest::Manifest& manifest);

// "Page layout     : H human-readable + D-H machine-readable, per the signature",
// with negatives shown as 0 and no arithmetic that can overflow; a D-H beyond
// the int64 range is shown exactly (it always fits 64 unsigned bits).
void printPageLayoutLine(Report& report, const page::PageLayout& layout);

// The lines after the header when the signature does not verify, up to the
// verdict line (which the verdict writer adds).
void printSignatureFailure(Report& report);

// The passing block of the full report (six lines).
void printSignaturePassed(Report& report);

// The one-line form used by the early INDETERMINATE reports.
inline constexpr std::string_view kSignatureVerifiesLine =
    "CHECK 1  SIGNATURE OVER THE MANIFEST : VERIFIES";

// The three first-difference lines joined by line feeds (none after the last),
// the excerpts shown().
std::string firstDifferenceLines(const page::FirstDifference& difference);

// The CHECK 2 block without the empty lines around it: the title line, the
// RESULT line, then for kMatches the eleven explanation lines, for kMismatch
// the advisory list (heading and entries, only when not empty) and the three
// first-difference lines, for kNotPerformed nothing more. The ANNOTATIONS
// line is not part of it.
void printPageTextBlock(Report& report, const page::PageTextState& state);

// The verdict note printed for a page-text mismatch: one empty line, then its
// six lines.
void printPageTextNote(Report& report);

// The one "  ANNOTATIONS   : " line, without the empty lines around it.
void printAnnotationsLine(Report& report, const std::vector<std::int64_t>& pages);

// The verdict note printed when the annotation failure is the only failure:
// one empty line, then its seven lines.
void printAnnotationNote(Report& report);

void printSigningKeyBlock(Report& report, const crypto::SigningKeyState& state);
void printManifestDigestBlock(Report& report, std::string_view manifestSha256);

// Warnings section then failures section, each only when not empty, each
// ending with its own empty line.
void printFindingSections(Report& report, const outcome::Findings& findings);

}  // namespace kv::report
