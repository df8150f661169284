/*
 * Appends runs of bytes to one unnamed temporary file and reads them back by the offset that
 * append returned. Both share one file position, so each call seeks before it moves any data.
 */
#include "audit/spool.h"

namespace kv::audit {

std::unique_ptr<Spool> Spool::create() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  return std::unique_ptr<Spool>(new Spool(file));
}

Spool::~Spool() { std::fclose(file_); }

std::optional<std::int64_t> Spool::append(std::string_view bytes) {
  if (failed_) return std::nullopt;
  // Reads move the position: every append goes to the end we keep.
  if (std::fseek(file_, static_cast<long>(end_), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    // A short write may leave part of a piece behind, so the failure is kept and later appends and
    // reads return absent.
    failed_ = true;
    return std::nullopt;
  }
  const std::int64_t offset = end_;
  end_ += static_cast<std::int64_t>(bytes.size());
  return offset;
}

std::optional<std::string> Spool::read(std::int64_t offset, std::size_t size) {
  if (failed_ || offset < 0 || offset + static_cast<std::int64_t>(size) > end_) return std::nullopt;
  std::string bytes(size, '\0');
  if (std::fflush(file_) != 0 || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, size, file_) != size) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace kv::audit
