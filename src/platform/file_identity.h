// Which file a path names, so that two names of one file (a symbolic link, a
// hard link, "./a" and "a") are known to be the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::files {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The regular file `path` names, following symbolic links; absent when there
// is none there (missing, a folder, a pipe, a device: nothing that writing
// could destroy) or it cannot be looked at.
std::optional<FileIdentity> regularFileIdentity(const std::string& path);

}  // namespace kv::files
