// The pages' texts joined into one, for the readers that look across page
// breaks (the printed blocks, the seal on the printed page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "seal/pdf_source.h"

namespace kv::seal {

// A text built by appending, as large as the pages it joins, that is never
// held twice while it grows: a std::string copies itself into a new buffer
// twice its size, and at that moment holds both. Here the buffer is
// reallocated, which for a large block moves its pages to a larger mapping
// without copying them.
class JoinedText {
 public:
  JoinedText() = default;
  JoinedText(JoinedText&& other) noexcept;
  JoinedText& operator=(JoinedText&& other) noexcept;
  ~JoinedText();

  // Throws std::bad_alloc when memory runs out, as a std::string would.
  void append(std::string_view piece);

  // Valid until the text is appended to, moved or destroyed.
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The texts of the pages from `firstIndex` to the last page, in order, joined
// with one line feed between neighbours. Absent pages and absent texts
// contribute nothing, not even a separator. A first index at or beyond the
// page count gives the empty text.
JoinedText joinedPageText(const PdfSource& document, std::int64_t firstIndex);

// The same text, each page taken (PdfSource::takePageText) rather than read:
// for the last reader of those pages.
JoinedText takeJoinedPageText(const PdfSource& document, std::int64_t firstIndex);

}  // namespace kv::seal
