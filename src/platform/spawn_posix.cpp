// Programs started with posix_spawn, files in memory, and where this code
// was loaded from: what a library needs to run a verification in a process
// of its own from a caller that may have threads.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/posix_io.h"
#include "platform/process.h"

extern char** environ;

namespace kv::process {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor moved above the ones the child is given (0 to 3), so that
// the dup2 of a file action never names the same descriptor twice, which
// would leave close-on-exec set. -1 when none can be made.
int aboveStandard(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 10); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

ChildEnd notStarted(std::string why) {
  ChildEnd end;
  end.how = ChildEnd::How::kNotStarted;
  end.output = std::move(why);
  return end;
}

// Reads the child's output until it closes the pipe, killing the child at
// the deadline; after the kill, waits a little more for the pipe to close.
void readUntilEnd(int fd, pid_t pid, Clock::time_point deadline, std::string& output,
                  bool& killed) {
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left + 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;  // the child closed its end: it has ended, or is ending
    }
    if (killed) return;  // something else holds the pipe; the child is dead
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      deadline = Clock::now() + std::chrono::seconds(5);
    }
  }
}

}  // namespace

ChildEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                    int passedFd, int timeoutSeconds) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return notStarted(std::strerror(errno));
  Descriptor readEnd(pipeFds[0]);
  Descriptor writeEnd(aboveStandard(pipeFds[1]));
  close(pipeFds[1]);
  Descriptor passed(passedFd >= 0 ? aboveStandard(passedFd) : -1);
  if (writeEnd.get() < 0 || (passedFd >= 0 && passed.get() < 0)) {
    return notStarted(std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return notStarted("no file actions");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return notStarted("no spawn attributes");
  }
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  if (ready && passed.get() >= 0) {
    ready = posix_spawn_file_actions_adddup2(&actions, passed.get(), 3) == 0;
  }
  // Whatever else the caller has open without close-on-exec stays its own.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, passed.get() >= 0 ? 4 : 3) == 0;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ready = ready && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ready ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
            : EINVAL;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  passed.reset();
  if (spawned != 0) return notStarted(std::strerror(spawned));

  ChildEnd end;
  bool killed = false;
  readUntilEnd(readEnd.get(), pid, Clock::now() + std::chrono::seconds(timeoutSeconds), end.output,
               killed);
  readEnd.reset();
  int status = 0;
  pid_t waited = -1;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (killed) {
    end.how = ChildEnd::How::kTimedOut;
  } else if (waited < 0) {
    // The caller reaps its children itself (SIGCHLD ignored): how it ended
    // is not known, so what it sent is not believed.
    end.how = ChildEnd::How::kExited;
    end.code = -1;
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::kSignalled;
    end.code = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExitStatus) {
    end.how = ChildEnd::How::kOutOfMemory;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    end.how = ChildEnd::How::kFinished;
    return end;
  } else {
    end.how = ChildEnd::How::kExited;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  end.output.clear();
  return end;
}

int memoryFileWith(std::string_view bytes) {
  const int fd = memfd_create("certificate", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!posix::writeAll(fd, bytes) ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void closeDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

std::string pathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> fileOfThisCode() {
  static const char kHere = 0;
  Dl_info info{};
  if (dladdr(&kHere, &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return std::nullopt;
  }
  return std::string(info.dli_fname);
}

}  // namespace kv::process
