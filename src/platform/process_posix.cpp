#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/process.h"

namespace kv::process {
namespace {

using Clock = std::chrono::steady_clock;

// A child that ran out of memory ends with this status and no output:
// writing could need the memory it does not have. The out-of-memory ending
// catches every abort, so an abort for another reason (in a release build,
// without assertions: a library that gave up) ends the same way.
constexpr int kOutOfMemoryStatus = 86;
constexpr int kThrewStatus = 70;
constexpr int kWriteFailedStatus = 71;

struct Running {
  pid_t pid = -1;
  int fd = -1;
  std::size_t index = 0;
  Clock::time_point deadline;
  std::string output;
  bool killedForTime = false;
};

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

[[noreturn]] void childMain(std::size_t index, const ChildLimits& limits,
                            const std::function<std::string(std::size_t)>& work, int fd) {
  platform::armOutOfMemoryEnding("", kOutOfMemoryStatus);
  if (limits.addressSpaceBytes > 0 && canLimitAddressSpace()) {
    const rlimit limit{limits.addressSpaceBytes, limits.addressSpaceBytes};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::string text;
  try {
    text = work(index);
  } catch (const std::bad_alloc&) {
    _exit(kOutOfMemoryStatus);
  } catch (...) {
    _exit(kThrewStatus);
  }
  // _exit, not exit: the parent's buffered output and its exit handlers are
  // the parent's, never the child's to flush or run.
  _exit(writeAll(fd, text) ? 0 : kWriteFailedStatus);
}

ChildEnd endOf(Running& child, int status) {
  ChildEnd end;
  if (child.killedForTime) {
    end.how = ChildEnd::How::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::kSignalled;
    end.code = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus) {
    end.how = ChildEnd::How::kOutOfMemory;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    end.how = ChildEnd::How::kFinished;
    end.output = std::move(child.output);
  } else {
    end.how = ChildEnd::How::kExited;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return end;
}

}  // namespace

bool canLimitAddressSpace() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

void runInChildren(std::size_t count, int parallel, const ChildLimits& limits,
                   const std::function<std::string(std::size_t)>& work,
                   const std::function<void(std::size_t, ChildEnd)>& done) {
  std::vector<Running> running;
  std::size_t next = 0;
  while (next < count || !running.empty()) {
    while (next < count && static_cast<int>(running.size()) < parallel) {
      int pipeFds[2];
      if (pipe(pipeFds) != 0) {
        done(next++, ChildEnd{});
        continue;
      }
      const pid_t pid = fork();
      if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        done(next++, ChildEnd{});
        continue;
      }
      if (pid == 0) {
        close(pipeFds[0]);
        for (const Running& other : running) close(other.fd);
        childMain(next, limits, work, pipeFds[1]);
      }
      close(pipeFds[1]);
      Running child;
      child.pid = pid;
      child.fd = pipeFds[0];
      child.index = next++;
      child.deadline = Clock::now() + std::chrono::seconds(limits.timeoutSeconds);
      running.push_back(std::move(child));
    }
    if (running.empty()) continue;

    // Wait for output from any child, or for the nearest deadline.
    Clock::time_point nearest = Clock::time_point::max();
    for (const Running& child : running) {
      if (!child.killedForTime) nearest = std::min(nearest, child.deadline);
    }
    int waitMs = -1;
    if (nearest != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
      waitMs = static_cast<int>(std::max<std::int64_t>(0, left + 1));
    }
    std::vector<pollfd> fds;
    for (const Running& child : running) fds.push_back({child.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;

    std::vector<Running> still;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Running& child = running[i];
      bool ended = false;
      if (fds[i].revents != 0) {
        char buffer[65536];
        const ssize_t n = read(child.fd, buffer, sizeof buffer);
        if (n > 0) {
          child.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ended = true;
        }
      }
      if (!ended && !child.killedForTime && Clock::now() >= child.deadline) {
        kill(child.pid, SIGKILL);
        child.killedForTime = true;
      }
      if (!ended) {
        still.push_back(std::move(child));
        continue;
      }
      close(child.fd);
      int status = 0;
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      const std::size_t index = child.index;
      done(index, endOf(child, status));
    }
    running = std::move(still);
  }
}

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kv::process
