/*
 * Holds the buffer that page texts are joined into and the loop that fills it. The buffer belongs
 * to one JoinedText at a time: append grows it with realloc, a move hands it over and leaves the
 * source empty, and the destructor frees it. The two public functions run the same loop and differ
 * only in whether each page's text is read or taken from the document.
 */
#include "seal/joined_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace kv::seal {

JoinedText::JoinedText(JoinedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

JoinedText& JoinedText::operator=(JoinedText&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

JoinedText::~JoinedText() { std::free(data_); }

void JoinedText::append(std::string_view piece) {
  if (piece.empty()) return;
  // Compared by subtraction, which cannot wrap because size_ never exceeds capacity_.
  if (piece.size() > capacity_ - size_) {
    // Grown by half again, so that a text of many pages is reallocated a
    // few dozen times, not once a page.
    const std::size_t needed = size_ + piece.size();
    const std::size_t capacity = std::max(needed, capacity_ + capacity_ / 2);
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    // A failed realloc leaves the old block allocated, so data_ is replaced only after this check
    // and the text survives the throw.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
}

namespace {

JoinedText joinPages(const PdfSource& document, std::int64_t firstIndex, bool take) {
  JoinedText joined;
  bool first = true;
  const std::int64_t count = document.pageCount();
  for (std::int64_t i = std::max<std::int64_t>(firstIndex, 0); i < count; ++i) {
    std::optional<std::string> text = take ? document.takePageText(i) : document.pageText(i);
    if (!text) continue;
    // A flag rather than a test for emptiness: the texts "a", "" and "b" give "a\n\nb", because an
    // empty page still counts as a neighbour.
    if (!first) joined.append("\n");
    joined.append(*text);
    first = false;
  }
  return joined;
}

}  // namespace

JoinedText joinedPageText(const PdfSource& document, std::int64_t firstIndex) {
  return joinPages(document, firstIndex, /*take=*/false);
}

JoinedText takeJoinedPageText(const PdfSource& document, std::int64_t firstIndex) {
  return joinPages(document, firstIndex, /*take=*/true);
}

}  // namespace kv::seal
