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

// What the ending writes: the armed line, or this one. Read by a signal
// handler, so it is only ever changed with SIGABRT blocked. The default is
// no std::string: memory may run out before anything is armed, even before
// main, and writing it must need none.
constexpr char kDefaultLine[] = "error: ran out of memory.\n";
const std::string* armedLine = nullptr;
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
  const char* p = armedLine != nullptr ? armedLine->data() : kDefaultLine;
  std::size_t left = armedLine != nullptr ? armedLine->size() : sizeof kDefaultLine - 1;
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

void installOutOfMemoryEnding() {
  (void)realStandardError();
  installHandlers();
  const int null = devNull();
  if (null >= 0) ::dup2(null, 2);
}

void startOfMain() {
  const int saved = realStandardError();
  if (saved >= 0) ::dup2(saved, 2);
}

void armOutOfMemoryEnding(std::string line, int exitCode) {
  (void)realStandardError();
  const auto* fresh = new std::string(std::move(line));
  sigset_t abortOnly;
  sigset_t previous;
  sigemptyset(&abortOnly);
  sigaddset(&abortOnly, SIGABRT);
  ::sigprocmask(SIG_BLOCK, &abortOnly, &previous);
  const std::string* old = armedLine;
  armedLine = fresh;
  endingCode = exitCode;
  installHandlers();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  delete old;
}

void endOutOfMemory() { writeLineAndExit(); }

void dropStandardError() {
  const int saved = realStandardError();
  const int null = devNull();
  if (null < 0) return;
  std::fflush(stderr);
  if (saved >= 0) ::dup3(null, saved, O_CLOEXEC);
  ::dup2(null, 2);
}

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
