// Every field of the signed manifest, for comparison by eye.
#pragma once

#include "manifest/manifest.h"
#include "report/report.h"

namespace kv::report {

// Heading, one line per field in key order, one empty line. The signed page
// text is cut to a 96-character preview unless `showPageText`. Keys and
// values are printed shown(); gaps, cuts and counts are taken on them as stored.
void printManifestListing(Report& report, const manifest::Manifest& manifest, bool showPageText);

}  // namespace kv::report
