// Strict RFC 4648 Base64 (standard alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::seal {

// Absent unless `text` is a multiple of four characters from A-Z a-z 0-9 + /
// with at most two "=" at the very end. White space of any kind, line breaks
// included, makes the text undecodable. The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

std::string encodeBase64(std::span<const std::uint8_t> bytes);

// The standard encoding read one character at a time, without building it:
// its length for `byteCount` bytes, and its character at `index`, which must
// be below that length.
std::size_t base64Length(std::size_t byteCount);
char base64Character(std::span<const std::uint8_t> bytes, std::size_t index);

// Whether `text` is exactly encodeBase64(bytes), padding bits included.
bool isEncodingOf(std::string_view text, std::span<const std::uint8_t> bytes);

}  // namespace kv::seal
