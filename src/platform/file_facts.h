// What a file is, as bytes: its size and SHA-256, so a result can name
// exactly the file it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::file {

struct FileFacts {
  std::int64_t size = 0;  // bytes read
  std::string sha256;     // 64 lowercase hexadecimal digits, of the same bytes
};

// Reads the regular file at `path` once, start to end. Absent when it does
// not exist, is not a regular file (a directory, a pipe), or cannot be read to
// the end. Never writes and never prints. Throws std::bad_alloc only when the
// digest cannot be computed at all (no memory, no working library).
std::optional<FileFacts> readFileFacts(const std::string& path);

}  // namespace kv::file
