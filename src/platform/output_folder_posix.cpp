#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_folder.h"
#include "platform/posix_io.h"

namespace kv::files {
namespace {

using posix::writeAll;

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::variant<std::unique_ptr<OutputFolder>, std::string> OutputFolder::open(
    const std::string& path) {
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

bool OutputFolder::write(const std::vector<std::string>& components, std::string_view bytes) {
  if (components.empty()) return false;
  for (const std::string& c : components) {
    if (!isPlainName(c)) return false;
  }
  int at = ::dup(fd_);
  for (std::size_t i = 0; at >= 0 && i + 1 < components.size(); ++i) {
    ::mkdirat(at, components[i].c_str(), 0777);
    const int next =
        ::openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  if (at < 0) return false;
  bool ok = false;
  const int fd = ::openat(at, components.back().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ok = writeAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
  }
  ::close(at);
  return ok;
}

}  // namespace kv::files
