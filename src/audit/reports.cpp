#include "audit/reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outcome/shown.h"

namespace kv::audit {
namespace {

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> reportPathFor(const std::string& relativePath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relativePath.size()) {
    std::size_t end = relativePath.find('/', start);
    if (end == std::string::npos) end = relativePath.size();
    std::string part = relativePath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    parts.push_back(part == ".." ? "__" : part);
  }
  if (parts.empty()) parts.push_back("_");
  parts.back() += ".txt";
  return parts;
}

std::unique_ptr<ReportsSink> ReportsSink::open(const std::string& dir, std::string& error) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot create the reports folder '" + outcome::shown(dir) +
            "': " + std::strerror(errno) + ".";
    return nullptr;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::access(dir.c_str(), W_OK) != 0) {
    error = "cannot write in the reports folder '" + outcome::shown(dir) + "'.";
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ReportsSink>(new ReportsSink(fd, dir));
}

ReportsSink::~ReportsSink() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

void ReportsSink::record(const CertificateRecord& record) {
  if (record.workerError || record.exitCode < 0) return;
  std::vector<std::string> parts = reportPathFor(record.input.relativePath);
  if (written_.count(parts) != 0) {
    const std::string last = parts.back().substr(0, parts.back().size() - 4);
    for (int n = 2;; ++n) {
      parts.back() = last + "." + std::to_string(n) + ".txt";
      if (written_.count(parts) == 0) break;
    }
  }
  written_.insert(parts);

  int at = ::dup(dirFd_);
  for (std::size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
    ::mkdirat(at, parts[i].c_str(), 0777);
    const int next =
        ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  bool ok = false;
  if (at >= 0) {
    const int fd = ::openat(at, parts.back().c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ok = writeAll(fd, record.reportText);
      ok = (::close(fd) == 0) && ok;
    }
    ::close(at);
  }
  if (!ok && !failure_) {
    failure_ = "could not write the report of '" + outcome::shown(record.input.path) + "' in '" +
               outcome::shown(dir_) + "'.";
  }
}

}  // namespace kv::audit
