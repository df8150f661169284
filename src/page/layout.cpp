#include "page/layout.h"

#include <optional>
#include <string_view>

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
  return text ? report::shown(*text) : std::string("absent");
}

// max(D - H, 0). D - H always lies in (-2^64, 2^64), so when D > H the true
// difference is in (0, 2^64) and unsigned wrap-around subtraction gives it
// exactly: the line shows the exact value even where it does not fit int64.
std::string machinePagesText(std::int64_t humanPages, std::int64_t documentPages) {
  if (documentPages <= humanPages) return "0";
  const std::uint64_t difference =
      static_cast<std::uint64_t>(documentPages) - static_cast<std::uint64_t>(humanPages);
  return std::to_string(difference);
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
                     std::int64_t documentPageCount, report::Findings& findings) {
  if (!layout.usable) {
    findings.failures.push_back(
        "the manifest does not state a usable page layout (human pages: " +
        rawOrAbsent(manifest, manifest::kHumanPageCount) +
        ", document pages: " + rawOrAbsent(manifest, manifest::kDocumentPageCount) + ").");
    return false;
  }
  if (documentPageCount != layout.documentPages) {
    findings.failures.push_back("this document has " + std::to_string(documentPageCount) +
                                " pages; the signed record says it has " +
                                std::to_string(layout.documentPages) +
                                ". Pages have been added or removed.");
  }
  return true;
}

void printPageLayoutLine(report::Report& report, const PageLayout& layout) {
  const std::int64_t human = layout.humanPages > 0 ? layout.humanPages : 0;
  report.line("Page layout     : " + std::to_string(human) + " human-readable + " +
              machinePagesText(layout.humanPages, layout.documentPages) +
              " machine-readable, per the signature");
}

}  // namespace kv::page
