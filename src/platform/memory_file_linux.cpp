/*
 * Holds bytes in an anonymous memfd owned by the object, whose /proc path names that descriptor
 * until the destructor closes it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/memory_file.h"

namespace kv::files {

std::unique_ptr<MemoryFile> MemoryFile::create() {
  const int fd = ::memfd_create("kavelorne-entry", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<MemoryFile>(new MemoryFile(fd));
}

MemoryFile::MemoryFile(int fd) : fd_(fd), path_("/proc/self/fd/" + std::to_string(fd)) {}

MemoryFile::~MemoryFile() { ::close(fd_); }

bool MemoryFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Bytes stored by earlier passes stay in the file.
    if (n <= 0) return false;
    // A write may be partial: 4 of 10 bytes taken leaves 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kv::files
