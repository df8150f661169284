#include "platform/out_of_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

namespace kv::platform {
namespace {

// What the ending writes. Read by a signal handler, so it is only ever
// changed with SIGABRT blocked.
std::string& endingLine() {
  static std::string line = "error: ran out of memory.\n";
  return line;
}
int endingCode = 3;

// A copy of the standard error the process started with, taken before any
// redirection; -1 when there was none.
int realStandardError() {
  static const int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  return fd;
}

int devNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Only async-signal-safe calls: this runs from the abort handler.
[[noreturn]] void writeLineAndExit() {
  const int fd = realStandardError();
  const std::string& line = endingLine();
  const char* p = line.data();
  std::size_t left = line.size();
  while (fd >= 0 && left > 0) {
    const ssize_t written = ::write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    p += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(endingCode);
}

extern "C" void onAbort(int) { writeLineAndExit(); }

void installHandlers() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &onAbort;
    sigfillset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
    // An exception nothing catches would otherwise print the library's
    // "terminate called after ..." line and abort.
    std::set_terminate([] { writeLineAndExit(); });
    return true;
  }();
  (void)installed;
}

}  // namespace

void armOutOfMemoryEnding(std::string line, int exitCode) {
  (void)realStandardError();
  sigset_t abortOnly;
  sigset_t previous;
  sigemptyset(&abortOnly);
  sigaddset(&abortOnly, SIGABRT);
  ::sigprocmask(SIG_BLOCK, &abortOnly, &previous);
  endingLine() = std::move(line);
  endingCode = exitCode;
  installHandlers();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void endOutOfMemory() { writeLineAndExit(); }

QuietStandardError::QuietStandardError() {
  const int saved = realStandardError();
  const int null = devNull();
  if (saved < 0 || null < 0) return;
  std::fflush(stderr);
  redirected_ = ::dup2(null, 2) == 2;
}

QuietStandardError::~QuietStandardError() {
  if (redirected_) ::dup2(realStandardError(), 2);
}

}  // namespace kv::platform
