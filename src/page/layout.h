// The page layout the manifest states, and the page count check.
#pragma once

#include <cstdint>
#include <string>

#include "manifest/manifest.h"
#include "outcome/findings.h"

namespace kv::page {

struct PageLayout {
  std::int64_t humanPages = -1;     // H; -1 when absent or unreadable
  std::int64_t documentPages = -1;  // D; -1 when absent or unreadable
  bool usable = false;              // H >= 1 and D > H
};

PageLayout readPageLayout(const manifest::Manifest& manifest);

// Appends the unusable-layout failure, or, for a usable layout, the page
// count failure when the document's page count differs from D. Returns
// whether the page text check may run (the layout is usable).
bool checkPageLayout(const PageLayout& layout, const manifest::Manifest& manifest,
                     std::int64_t documentPageCount, outcome::Findings& findings);

}  // namespace kv::page
