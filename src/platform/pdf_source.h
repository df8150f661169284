// Read-only access to an opened PDF, in plain types. Every stage of a run
// reads the document through this interface only, so tests can substitute an
// in-memory document; pdf_poppler.cpp is the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::pdf {

// What the document information dictionary's Subject entry holds.
struct SubjectAttribute {
  enum class Kind {
    kAbsent,   // no information dictionary, or no Subject entry in it
    kNotText,  // the entry exists but is not a string object
    kText,     // a string, decoded to UTF-8 in `text`
  };
  Kind kind = Kind::kAbsent;
  std::string text;
};

// The document as one consistent snapshot: every call with the same
// arguments gives the same answer for the whole run, whatever repairs the
// PDF library had to make to read the file.
class PdfSource {
 public:
  virtual ~PdfSource() = default;

  // Number of pages, >= 0.
  virtual std::int64_t pageCount() const = 0;

  // Extracted text (UTF-8) of the page at 0-based `index`. Absent when the
  // index is out of range, the library cannot hand out that page, or the page
  // has no text to give.
  virtual std::optional<std::string> pageText(std::int64_t index) const = 0;

  // The same text as pageText, handed over for the last time: the source
  // need not keep it, so a run that reads each page once holds one page's
  // text at a time. A page is taken once; asking for it again afterwards,
  // in either way, gives the absent text. The default keeps the page.
  virtual std::optional<std::string> takePageText(std::int64_t index) const {
    return pageText(index);
  }

  // Number of annotation objects on the page at `index`, every kind counted.
  // Absent when there is no such page; a page without annotations gives 0.
  virtual std::optional<std::size_t> annotationCount(std::int64_t index) const = 0;

  // The Subject entry of the document information dictionary.
  virtual SubjectAttribute subject() const = 0;

  // The same, handed over for the last time as takePageText hands a page:
  // asked again afterwards, the Subject is absent. The default keeps it.
  virtual SubjectAttribute takeSubject() const { return subject(); }
};

}  // namespace kv::pdf
