// A file that lives in memory only (an anonymous memory file), with a path
// this process and its children can open, so a document taken out of an
// archive is read by code that opens paths without anything going to disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::files {

class MemoryFile {
 public:
  // Absent when the system gives no memory file.
  static std::unique_ptr<MemoryFile> create();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // False when the bytes could not all be stored (memory ran out).
  bool append(std::string_view bytes);
  // "/proc/self/fd/N": opens the same bytes, from the start, while this lives.
  const std::string& path() const { return path_; }

 private:
  explicit MemoryFile(int fd);
  int fd_;
  std::string path_;
};

}  // namespace kv::files
