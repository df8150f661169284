#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace kv::process {
namespace {

using posix::readAll;
using posix::writeAll;

using Clock = std::chrono::steady_clock;

// A child that ran out of memory ends with this status and no output:
// writing could need the memory it does not have. The out-of-memory ending
// catches every abort, so an abort for another reason (in a release build,
// without assertions: a library that gave up) ends the same way.
constexpr int kOutOfMemoryStatus = kOutOfMemoryExitStatus;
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

// Under an address-space limit, a stack that cannot grow and an allocation
// that fails inside a library that does not check it both end in a memory
// fault, not in the out-of-memory ending. A worker that faults with less
// than this much of its limit left is counted as having met the limit: the
// limit, not a flaw of the file's, is what stopped it.
constexpr std::uint64_t kFaultHeadroomBytes = 16u << 20;

// What the fault handler reads; set before the limit, in the worker only.
std::uint64_t workerLimitBytes = 0;
std::uint64_t pageBytes = 4096;

// The address space mapped now, from /proc/self/statm; 0 when it cannot be
// read. Only async-signal-safe calls: the fault handler calls this.
std::uint64_t addressSpaceInUse() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  ssize_t n = -1;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  std::uint64_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return pages * pageBytes;
}

extern "C" void onMemoryFault(int signal, siginfo_t*, void*) {
  const std::uint64_t used = addressSpaceInUse();
  if (used != 0 && used + kFaultHeadroomBytes >= workerLimitBytes) _exit(kOutOfMemoryStatus);
  // A fault with room to spare is a crash. The handler was reset on entry:
  // the signal raised again waits until the handler returns, and then the
  // worker dies of it, as it would have without this handler, whether the
  // fault came from an instruction or was sent.
  raise(signal);
}

// The handler runs on a stack of its own, set aside before the limit: the
// fault may be the stack itself failing to grow.
void recogniseMemoryFaults(std::uint64_t limitBytes) {
  static char alternateStack[64 * 1024];
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) pageBytes = static_cast<std::uint64_t>(page);
  workerLimitBytes = limitBytes;
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  if (sigaltstack(&stack, nullptr) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = &onMemoryFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigfillset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

// In a lane, its two pipes to the batch; a worker closes them, so that only
// the lane's own ends keep the batch waiting and the lane reading.
int laneResultsFd = -1;
int laneCommandsFd = -1;

[[noreturn]] void childMain(std::size_t index, const ChildLimits& limits,
                            const std::function<std::string(std::size_t)>& work, int fd) {
  if (laneResultsFd >= 0) close(laneResultsFd);
  if (laneCommandsFd >= 0) close(laneCommandsFd);
  becomeWorker(limits.addressSpaceBytes);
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

void runHere(std::size_t count, int parallel, const ChildLimits& limits,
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

// What the spawner tells the batch of one child: a fixed header, then the
// child's output.
struct EndHeader {
  std::uint64_t index;
  std::int32_t how;
  std::int32_t code;
  std::uint64_t length;
};

}  // namespace

void runInChildren(std::size_t count, int parallel, const ChildLimits& limits,
                   const std::function<std::string(std::size_t)>& work,
                   const std::function<void(std::size_t, ChildEnd)>& done,
                   const std::function<void()>& idle) {
  if (count == 0) return;
  // A fork costs the forking process in proportion to the memory it has
  // written, and the batch's process grows with every record it keeps. So the
  // workers are forked by lanes, small processes forked once, here, while this
  // process is still as small as it will ever be; they hold the same started
  // libraries, so a worker still costs no start-up. Each lane runs one worker
  // at a time and asks for its next file by reporting the last, so a slow
  // file holds up one lane only.
  const int lanes = static_cast<int>(std::min<std::size_t>(count, std::max(1, parallel)));
  const pid_t batch = getpid();
  struct Lane {
    pid_t pid = -1;
    int commands = -1;  // the batch writes file numbers
    int results = -1;   // the lane writes what each worker ended with
  };
  std::vector<Lane> started;
  for (int l = 0; l < lanes; ++l) {
    int commandFds[2];
    int resultFds[2];
    if (pipe(commandFds) != 0) break;
    if (pipe(resultFds) != 0) {
      close(commandFds[0]);
      close(commandFds[1]);
      break;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      for (int fd : {commandFds[0], commandFds[1], resultFds[0], resultFds[1]}) close(fd);
      break;
    }
    if (pid == 0) {
      close(commandFds[1]);
      close(resultFds[0]);
      for (const Lane& other : started) {
        close(other.commands);
        close(other.results);
      }
      // A lane has no other reader: when the batch is gone, so is it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != batch) _exit(0);  // the batch ended before the line above
      signal(SIGPIPE, SIG_IGN);
      laneCommandsFd = commandFds[0];
      laneResultsFd = resultFds[1];
      for (;;) {
        std::uint64_t index = 0;
        if (!readAll(commandFds[0], reinterpret_cast<char*>(&index), sizeof index)) _exit(0);
        runHere(
            1, 1, limits, [&](std::size_t) { return work(index); },
            [&](std::size_t, ChildEnd end) {
              const EndHeader header{index, static_cast<std::int32_t>(end.how), end.code,
                                     end.output.size()};
              const std::string frame =
                  std::string(reinterpret_cast<const char*>(&header), sizeof header) + end.output;
              if (!writeAll(resultFds[1], frame)) _exit(0);
            });
      }
    }
    close(commandFds[0]);
    close(resultFds[1]);
    started.push_back({pid, commandFds[1], resultFds[0]});
  }
  if (started.empty()) {
    // No lane could be made: the files run from here, at the old cost.
    runHere(count, parallel, limits, work, done);
    return;
  }

  std::vector<bool> reported(count, false);
  std::size_t next = 0;
  // Hands the lane its next file, or tells it there is none. A lane that died
  // cannot be written to; the write must not end the batch with SIGPIPE.
  auto feed = [&](Lane& lane) {
    if (lane.commands < 0) return;
    if (next >= count) {
      close(lane.commands);
      lane.commands = -1;
      return;
    }
    const std::uint64_t index = next;
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool sent =
        writeAll(lane.commands, std::string(reinterpret_cast<const char*>(&index), sizeof index));
    sigaction(SIGPIPE, &previous, nullptr);
    if (sent) {
      ++next;
    } else {
      close(lane.commands);
      lane.commands = -1;
    }
  };
  // Two files queued per lane, so that a lane never waits for this process to
  // finish with a result before it starts its next worker; a file queued
  // behind one that hangs waits at most the time limit.
  for (int round = 0; round < 2; ++round) {
    for (Lane& lane : started) feed(lane);
  }

  std::vector<Lane*> open;
  for (Lane& lane : started) open.push_back(&lane);
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (const Lane* lane : open) fds.push_back({lane->results, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), idle ? 1000 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      idle();
      continue;
    }
    std::vector<Lane*> still;
    for (std::size_t k = 0; k < open.size(); ++k) {
      Lane& lane = *open[k];
      if (fds[k].revents == 0) {
        still.push_back(&lane);
        continue;
      }
      // A lane writes each result whole, so reading one to its end never
      // waits on another lane.
      EndHeader header{};
      ChildEnd end;
      bool ok = readAll(lane.results, reinterpret_cast<char*>(&header), sizeof header) &&
                header.index < count && !reported[header.index] &&
                header.how >= static_cast<std::int32_t>(ChildEnd::How::kFinished) &&
                header.how <= static_cast<std::int32_t>(ChildEnd::How::kNotStarted);
      if (ok) {
        end.how = static_cast<ChildEnd::How>(header.how);
        end.code = header.code;
        end.output.resize(header.length);
        ok = header.length == 0 || readAll(lane.results, end.output.data(), end.output.size());
      }
      if (!ok) {
        // Ended, or no longer to be believed: the lane is done with.
        close(lane.results);
        lane.results = -1;
        if (lane.commands >= 0) close(lane.commands);
        lane.commands = -1;
        continue;
      }
      reported[header.index] = true;
      feed(lane);
      done(header.index, std::move(end));
      still.push_back(&lane);
    }
    open = std::move(still);
    // Files not yet handed out go to the lanes still running; when none is
    // left to take them they are reported below as never started.
    if (next < count) {
      bool anyFed = false;
      for (Lane* lane : open) anyFed = anyFed || lane->commands >= 0;
      if (!anyFed) break;
    }
  }
  for (Lane& lane : started) {
    if (lane.commands >= 0) close(lane.commands);
    if (lane.results >= 0) close(lane.results);
  }
  for (const Lane& lane : started) {
    int status = 0;
    while (waitpid(lane.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A lane that died leaves its file as never started: an error row, never a
  // silently missing one.
  for (std::size_t index = 0; index < count; ++index) {
    if (!reported[index]) done(index, ChildEnd{});
  }
}

void becomeWorker(std::uint64_t addressSpaceBytes) {
  // A worker outlives no spawner: once nobody can read its result, it stops.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  platform::armOutOfMemoryEnding("", kOutOfMemoryStatus);
  // The result goes over the pipe; what a library prints (a damaged JPEG,
  // a font it cannot find) is for nobody.
  platform::dropStandardError();
  if (addressSpaceBytes > 0 && canLimitAddressSpace()) {
    recogniseMemoryFaults(addressSpaceBytes);
    const rlimit limit{addressSpaceBytes, addressSpaceBytes};
    setrlimit(RLIMIT_AS, &limit);
  }
}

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

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kv::process
