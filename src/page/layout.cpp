#include "page/layout.h"

#include <optional>
#include <string_view>

#include "outcome/shown.h"

namespace kv::page {
namespace {

std::int64_t countOf(const manifest::Manifest& manifest, std::string_view key) {
  std::optional<std::string_view> text = manifest.find(key);
  if (!text) return -1;
  return manifest::parseDecimal(*text).value_or(-1);
}

// The raw field text as the failure quotes it. The text is the forger's, so it
// is made terminal-safe; "absent" is ours.
std::string rawOrAbsent(const manifest::Manifest& manifest, std::string_view key) {
  std::optional<std::string_view> text = manifest.find(key);
  return text ? outcome::shown(*text) : std::string("absent");
}

}  // namespace

PageLayout readPageLayout(const manifest::Manifest& manifest) {
  PageLayout layout;
  layout.humanPages = countOf(manifest, manifest::kHumanPageCount);
  layout.documentPages = countOf(manifest, manifest::kDocumentPageCount);
  // Compared as they are: computing H + 1 would overflow at the top of the range.
  layout.usable = layout.humanPages >= 1 && layout.documentPages > layout.humanPages;
  return layout;
}

bool checkPageLayout(const PageLayout& layout, const manifest::Manifest& manifest,
                     std::int64_t documentPageCount, outcome::Findings& findings) {
  if (!layout.usable) {
    findings.fail(outcome::FindingCode::kPageLayoutUnusable,
                  "the manifest does not state a usable page layout (human pages: " +
                      rawOrAbsent(manifest, manifest::kHumanPageCount) + ", document pages: " +
                      rawOrAbsent(manifest, manifest::kDocumentPageCount) + ").");
    return false;
  }
  if (documentPageCount != layout.documentPages) {
    findings.fail(outcome::FindingCode::kPageCountDiffers,
                  "this document has " + std::to_string(documentPageCount) +
                      " pages; the signed record says it has " +
                      std::to_string(layout.documentPages) + ". Pages have been added or removed.");
  }
  return true;
}

}  // namespace kv::page
