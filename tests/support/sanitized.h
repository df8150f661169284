// Whether this build runs under AddressSanitizer, where tesseract reads a
// page some ten times slower and an address-space limit cannot be set:
// tests that would take minutes there run fewer rows.
#pragma once

namespace kv::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kv::testing
