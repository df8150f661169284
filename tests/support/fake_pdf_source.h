// An in-memory document for unit tests, with switches for absent pages and
// absent texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "seal/pdf_source.h"
#include "support/pdf_writer.h"

namespace kv::testing {

struct FakePage {
  bool present = true;                              // false: the library cannot hand it out
  std::optional<std::string> text = std::string();  // absent: no text to give
  std::size_t annotations = 0;
};

class FakePdfSource : public seal::PdfSource {
 public:
  std::vector<FakePage> pages;
  seal::SubjectAttribute subjectAttribute;
  mutable std::vector<int> textReads;  // how often each page's text was asked for, taken or not
  mutable std::vector<bool> taken;     // handed over by takePageText: absent from then on

  FakePdfSource() = default;
  // One present page per text.
  explicit FakePdfSource(const std::vector<std::string>& texts) {
    for (const auto& t : texts) pages.push_back(FakePage{true, t, 0});
  }

  void setSubject(std::string text) {
    subjectAttribute = {seal::SubjectAttribute::Kind::kText, std::move(text)};
  }

  std::int64_t pageCount() const override { return static_cast<std::int64_t>(pages.size()); }

  std::optional<std::string> pageText(std::int64_t index) const override {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    if (textReads.size() < pages.size()) textReads.resize(pages.size());
    ++textReads[static_cast<std::size_t>(index)];
    if (taken.size() > static_cast<std::size_t>(index) && taken[static_cast<std::size_t>(index)]) {
      return std::nullopt;
    }
    const FakePage& page = pages[static_cast<std::size_t>(index)];
    if (!page.present) return std::nullopt;
    return page.text;
  }

  std::optional<std::string> takePageText(std::int64_t index) const override {
    std::optional<std::string> text = pageText(index);
    if (index >= 0 && index < pageCount()) {
      if (taken.size() < pages.size()) taken.resize(pages.size());
      taken[static_cast<std::size_t>(index)] = true;
    }
    return text;
  }

  // Page-text requests of any kind, over all pages.
  int totalTextReads() const {
    int total = 0;
    for (int reads : textReads) total += reads;
    return total;
  }

  std::optional<std::size_t> annotationCount(std::int64_t index) const override {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    const FakePage& page = pages[static_cast<std::size_t>(index)];
    if (!page.present) return std::nullopt;
    return page.annotations;
  }

  seal::SubjectAttribute subject() const override { return subjectAttribute; }
};

// The document a PDF description describes, in memory: each page's lines
// joined by line feeds as its text, its annotations counted, its Subject
// (absent unless it is a text).
inline FakePdfSource fakeOf(const PdfDescription& description) {
  FakePdfSource document;
  for (const PageDescription& page : description.pages) {
    std::string text;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += page.lines[i];
    }
    FakePage fake{true, std::move(text), page.annotations.size()};
    if (page.imageOnly) fake.text.reset();
    document.pages.push_back(std::move(fake));
  }
  if (description.subject && !description.subjectRawObject)
    document.setSubject(*description.subject);
  return document;
}

}  // namespace kv::testing
