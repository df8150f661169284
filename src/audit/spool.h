// A temporary file that outputs park their rendered pieces in while a batch
// runs, so that what is written at the end (the HTML page in path order, a
// CSV whose columns grew) is never held in the parent's memory. The file has
// no name: it is gone when the spool closes or the process dies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::audit {

class Spool {
 public:
  // Absent when no temporary file can be made.
  static std::unique_ptr<Spool> create();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends `bytes`; the offset they start at, or absent once a write failed.
  std::optional<std::int64_t> append(std::string_view bytes);
  // The `size` bytes at `offset`, or absent when they cannot be read back.
  std::optional<std::string> read(std::int64_t offset, std::size_t size);

 private:
  explicit Spool(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  std::int64_t end_ = 0;
  bool failed_ = false;
};

}  // namespace kv::audit
