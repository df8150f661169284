/*
 * Turns a path into its device and inode numbers with one stat() call.
 */
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace kv::files {

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
  struct stat facts {};
  // A dangling link makes stat() itself fail, so it counts as absent.
  if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(facts.st_dev),
                      static_cast<std::uint64_t>(facts.st_ino)};
}

}  // namespace kv::files
