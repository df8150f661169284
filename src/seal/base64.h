// Strict RFC 4648 Base64 (standard alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::seal {

// Absent unless `text` is a multiple of four characters from A-Z a-z 0-9 + /
// with at most two "=" at the very end. White space of any kind, line breaks
// included, makes the text undecodable. The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

}  // namespace kv::seal
