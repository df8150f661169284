// Annotations on any page: overlays the signature does not cover.
#pragma once

#include <cstdint>
#include <vector>

#include "report/findings.h"
#include "report/report.h"
#include "seal/pdf_source.h"

namespace kv::page {

// Every page is scanned; returns the 1-based numbers of the pages carrying at
// least one annotation, ascending, and appends the annotation failure when
// there is any. Pages the document cannot hand out are skipped.
std::vector<std::int64_t> checkAnnotations(const seal::PdfSource& document,
                                           report::Findings& findings);

// The one "  ANNOTATIONS   : " line, without the empty lines around it.
void printAnnotationsLine(report::Report& report, const std::vector<std::int64_t>& pages);

// The verdict note printed when the annotation failure is the only failure:
// one empty line, then its seven lines.
void printAnnotationNote(report::Report& report);

}  // namespace kv::page
