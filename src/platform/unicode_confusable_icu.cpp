// The confusable skeleton over ICU's spoof checker, apart from the other
// Unicode services: only the ink check asks for it, and the checker is in a
// library of its own (libicui18n). A program that never calls it, like
// kavelorne-verify, then does not link that library and pays nothing to
// load it at every start.
#include <unicode/uspoof.h>

#include <cstdint>
#include <limits>

#include "platform/out_of_memory.h"
#include "platform/unicode.h"

namespace kv::unicode {

std::string confusableSkeleton(std::string_view text) {
  // The same repair of ill-formed UTF-8 as every other service.
  const std::string input = toUtf8(toScalars(text));
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return input;
  }
  // An answer computed without the memory it needs is no answer.
  const auto failed = [](UErrorCode status) {
    if (status == U_MEMORY_ALLOCATION_ERROR) platform::endOutOfMemory();
    return U_FAILURE(status);
  };
  // One checker for the process: ICU's skeleton is a const operation, safe
  // from several threads once the checker is made.
  static USpoofChecker* const checker = [&] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&status);
    return failed(status) ? nullptr : made;
  }();
  if (checker == nullptr) return input;
  std::string out(input.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uspoof_getSkeletonUTF8(checker, 0, input.data(), static_cast<int32_t>(input.size()),
                               out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (failed(status) || length < 0) return input;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

}  // namespace kv::unicode
