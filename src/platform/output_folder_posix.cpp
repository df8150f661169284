/*
 * Writes files below one folder through descriptors: open() holds the folder open, and write()
 * walks down from that descriptor one component at a time, so the folder's own path is not
 * resolved again. The bytes go to a temporary file in the last folder, which is then renamed to
 * the final name. Failures are worded from errno, so it is read or saved before a later call can
 * change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_folder.h"
#include "platform/posix_io.h"

namespace kv::files {
namespace {

using posix::writeAll;

// A slash would put several levels into one component, and O_NOFOLLOW guards only the last level
// of the name it is given.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::variant<std::unique_ptr<OutputFolder>, std::string> OutputFolder::open(
    const std::string& path) {
  // EEXIST passes whatever holds the name; O_DIRECTORY below turns away anything but a folder.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string(errno == ENOTDIR ? "not a folder" : std::strerror(errno));
  if (::faccessat(fd, ".", W_OK, 0) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return reason;
  }
  return std::unique_ptr<OutputFolder>(new OutputFolder(fd));
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> OutputFolder::write(const std::vector<std::string>& components,
                                               std::string_view bytes) {
  if (components.empty()) return std::string(std::strerror(EINVAL));
  for (const std::string& c : components) {
    if (!isPlainName(c)) return std::string(std::strerror(EINVAL));
  }
  // The walk closes each folder it leaves, so it starts from a duplicate and fd_ stays usable for
  // the next write. For {"a", "b", "c.png"} it opens a, then b, and leaves "c.png" for the rename.
  int at = ::dup(fd_);
  for (std::size_t i = 0; at >= 0 && i + 1 < components.size(); ++i) {
    ::mkdirat(at, components[i].c_str(), 0777);
    // A folder that already exists is fine, so mkdirat's result is ignored; if the folder is still
    // missing, this open fails and gives the reason.
    const int next =
        ::openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(at);
    errno = saved;
    at = next;
  }
  if (at < 0) return std::string(std::strerror(errno));

  // The temporary name is short (so any name that fits has room for it),
  // hidden, and ends in ".tmp", which no name the caller chooses does; O_EXCL
  // makes it ours even when a file of a killed run, or anything else, has
  // that name already.
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = "." + std::to_string(::getpid()) + "-" + std::to_string(nextTemporary_++) + ".tmp";
    fd =
        ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another attempt, and the counter has already moved on to a new
    // one.
    if (fd < 0 && errno != EEXIST) break;
  }
  std::optional<std::string> failure;
  if (fd < 0) {
    failure = std::strerror(errno);
  } else {
    // Cleared so that an errno left by an earlier call is not reported as the reason for this
    // write.
    errno = 0;
    if (!writeAll(fd, bytes)) failure = std::strerror(errno != 0 ? errno : ENOSPC);
    if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
    if (!failure && ::renameat(at, temporary.c_str(), at, components.back().c_str()) != 0) {
      failure = std::strerror(errno);
    }
    if (failure) ::unlinkat(at, temporary.c_str(), 0);
  }
  ::close(at);
  return failure;
}

}  // namespace kv::files
