#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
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

// Under an address-space limit, a stack that cannot grow and an allocation
// that fails inside a library that does not check it both end in a memory
// fault, not in the out-of-memory ending. A worker that faults with less
// than this much of its limit left is counted as having met the limit: the
// limit, not a flaw of the file's, is what stopped it.
constexpr std::uint64_t kFaultHeadroomBytes = 16u << 20;

// What the fault handler reads; set before the limit, in the worker only.
std::uint64_t workerLimitBytes = 0;
std::uint64_t pageBytes = 4096;

// The process's memory now, from /proc/self/statm, in bytes; 0 where it
// cannot be read. Only async-signal-safe calls: the fault handler calls this.
struct MemoryInUse {
  std::uint64_t addressSpace = 0;  // mapped
  std::uint64_t resident = 0;      // in memory
};

MemoryInUse memoryInUse() {
  MemoryInUse memory;
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return memory;
  char text[128];
  ssize_t n = -1;
  do {
    n = ::read(fd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  std::uint64_t fields[2] = {0, 0};
  int field = 0;
  for (ssize_t i = 0; i < n && field < 2; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      fields[field] = fields[field] * 10 + static_cast<std::uint64_t>(text[i] - '0');
    } else {
      ++field;
    }
  }
  memory.addressSpace = fields[0] * pageBytes;
  memory.resident = fields[1] * pageBytes;
  return memory;
}

extern "C" void onMemoryFault(int signal, siginfo_t*, void*) {
  const std::uint64_t used = memoryInUse().addressSpace;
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

using Work = std::function<std::string(const Job&)>;

// Pipes are made close-on-exec: whatever a library might run must not hold a
// worker's or a lane's ends open, or a reader would wait for an end of file
// that never comes.
bool makePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A job on a pipe: the size of its fields, then the fields. This and readJob
// are the only code that knows the layout.
constexpr std::uint64_t kMaxJobBytes = 1u << 20;

std::string encodeJob(const Job& job) {
  const std::uint64_t size = sizeof job.index;
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  bytes.append(reinterpret_cast<const char*>(&job.index), sizeof job.index);
  return bytes;
}

// False at the end of the pipe, or on bytes that are not a job.
bool readJob(int fd, Job& job) {
  std::uint64_t size = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > kMaxJobBytes) {
    return false;
  }
  std::string fields(size, '\0');
  if (size > 0 && !readAll(fd, fields.data(), fields.size())) return false;
  if (fields.size() != sizeof job.index) return false;
  std::memcpy(&job.index, fields.data(), sizeof job.index);
  return true;
}

// What a worker sends after each piece: this header, then the text.
struct ResultHeader {
  std::uint64_t length;  // of the text
  MemoryInUse memory;    // the worker's, after the piece
};

// What a lane tells the batch of one piece: this header, then the output.
struct EndHeader {
  std::uint64_t index;
  std::int32_t how;
  std::int32_t code;
  std::uint64_t length;
};

// In a lane, its two pipes to the batch; a worker closes them, so that only
// the lane's own ends keep the batch waiting and the lane reading.
int laneResultsFd = -1;
int laneCommandsFd = -1;

// A worker runs on hostile documents, and whatever took it over must not
// reach the batch's own files: the register, the outputs and their temporary
// files are open in the batch when it forks. Every descriptor through which a
// file could be written is closed (a folder's too), and standard output (the
// JSON Lines with "--json -", which a library's stray print would corrupt
// too) is /dev/null. Descriptors only read from, and devices, stay for the
// libraries that hold them. Called after standard error was dropped.
void keepBatchFilesOutOfReach(int jobs, int results) {
  std::vector<int> writable;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd <= 2 || fd == jobs || fd == results || fd == dirfd(fds)) continue;
      struct stat facts {};
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fstat(fd, &facts) != 0) continue;
      // A folder opened only to read still creates files through openat().
      const bool writes =
          (flags & O_ACCMODE) != O_RDONLY &&
          (S_ISREG(facts.st_mode) || S_ISSOCK(facts.st_mode) || S_ISFIFO(facts.st_mode));
      if (writes || S_ISDIR(facts.st_mode)) writable.push_back(fd);
    }
    closedir(fds);
  }
  for (int fd : writable) close(fd);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

[[noreturn]] void workerMain(pid_t parent, const ChildLimits& limits, const Work& work, int jobs,
                             int results) {
  // A worker outlives no spawner: once nobody can read its result, it stops.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the spawner ended before the line above
  closeFd(laneResultsFd);
  closeFd(laneCommandsFd);
  becomeWorker(limits.addressSpaceBytes);
  keepBatchFilesOutOfReach(jobs, results);
  for (;;) {
    Job job;
    // _exit, not exit: the parent's buffered output and its exit handlers
    // are the parent's, never the worker's to flush or run.
    if (!readJob(jobs, job)) _exit(0);
    std::string text;
    try {
      text = work(job);
      const ResultHeader header{text.size(), memoryInUse()};
      text.insert(0, reinterpret_cast<const char*>(&header), sizeof header);
    } catch (const std::bad_alloc&) {
      _exit(kOutOfMemoryStatus);
    } catch (...) {
      _exit(kThrewStatus);
    }
    if (!writeAll(results, text)) _exit(kWriteFailedStatus);
  }
}

// A lane's worker, as the lane sees it.
struct Worker {
  pid_t pid = -1;    // -1: none running
  int jobs = -1;     // the lane writes jobs
  int results = -1;  // the worker writes results
  int served = 0;    // pieces it has finished
};

bool startWorker(Worker& worker, const ChildLimits& limits, const Work& work) {
  int jobFds[2];
  int resultFds[2];
  if (!makePipe(jobFds)) return false;
  if (!makePipe(resultFds)) {
    close(jobFds[0]);
    close(jobFds[1]);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {jobFds[0], jobFds[1], resultFds[0], resultFds[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    close(jobFds[1]);
    close(resultFds[0]);
    workerMain(parent, limits, work, jobFds[0], resultFds[1]);
  }
  close(jobFds[0]);
  close(resultFds[1]);
  worker = Worker{pid, jobFds[1], resultFds[0], 0};
  return true;
}

ChildEnd endOf(int status, bool killedForTime) {
  ChildEnd end;
  if (killedForTime) {
    end.how = ChildEnd::How::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::kSignalled;
    end.code = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus) {
    end.how = ChildEnd::How::kOutOfMemory;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    // Ended cleanly in the middle of a piece, with nothing sent.
    end.how = ChildEnd::How::kFinished;
  } else {
    end.how = ChildEnd::How::kExited;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return end;
}

// How a worker that ended (or was killed) ended; it is reaped and let go.
ChildEnd reap(Worker& worker, bool killedForTime) {
  closeFd(worker.jobs);
  closeFd(worker.results);
  int status = 0;
  while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  return endOf(status, killedForTime);
}

// Gives the worker one job and waits for its result, its end or the time
// limit. Afterwards the worker is still running (worker.pid >= 0) only if it
// sent a whole result, and `memory` is what it then had.
ChildEnd runJob(Worker& worker, const Job& job, const ChildLimits& limits, MemoryInUse& memory) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  // A worker that died cannot take the job; its status says how it died.
  if (!writeAll(worker.jobs, encodeJob(job))) return reap(worker, false);
  std::string received;
  for (;;) {
    ResultHeader header{};
    if (received.size() >= sizeof header) {
      std::memcpy(&header, received.data(), sizeof header);
      if (received.size() - sizeof header >= header.length) {
        ChildEnd end;
        end.how = ChildEnd::How::kFinished;
        end.output = received.substr(sizeof header, header.length);
        memory = header.memory;
        return end;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) {
      kill(worker.pid, SIGKILL);
      return reap(worker, true);
    }
    pollfd fd{worker.results, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left + 1, 1 << 30)));
    if (ready < 0 && errno != EINTR) {
      kill(worker.pid, SIGKILL);
      return reap(worker, false);
    }
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(worker.results, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return reap(worker, false);
    }
  }
}

// A worker is replaced after a file once its resident memory has grown by
// more than this since it started: the batch's memory stays what fresh
// workers need.
constexpr std::uint64_t kMaxWorkerGrowthBytes = 256u << 20;

// Where a lane's (or the fallback's) work runs: one worker at a time, kept
// from piece to piece, and the workers let go that have not been reaped yet.
struct Pool {
  Worker worker;
  std::vector<pid_t> retired;
  std::uint64_t residentBound = 0;      // resident memory past which a worker is replaced
  std::uint64_t addressSpaceBound = 0;  // the same for its address space; 0: none
};

Pool poolFor(const ChildLimits& limits) {
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) pageBytes = static_cast<std::uint64_t>(page);
  Pool pool;
  // A fresh worker starts with the spawner's own memory.
  pool.residentBound = memoryInUse().resident + kMaxWorkerGrowthBytes;
  // A worker within a quarter of its address-space limit would meet the limit
  // on files a fresh one verifies (they would then be verified again).
  if (limits.addressSpaceBytes > 0 && canLimitAddressSpace()) {
    pool.addressSpaceBound = limits.addressSpaceBytes - limits.addressSpaceBytes / 4;
  }
  return pool;
}

bool grownPastBounds(const Pool& pool, const MemoryInUse& memory) {
  return memory.resident > pool.residentBound ||
         (pool.addressSpaceBound > 0 && memory.addressSpace > pool.addressSpaceBound);
}

// Lets the worker go: it ends when its job pipe closes. Reaped later, so the
// next file does not wait for the exit of a large process.
void retire(Pool& pool) {
  closeFd(pool.worker.jobs);
  closeFd(pool.worker.results);
  pool.retired.push_back(pool.worker.pid);
  pool.worker.pid = -1;
}

void reapRetired(Pool& pool, bool wait) {
  std::erase_if(pool.retired, [wait](pid_t pid) {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    return reaped != 0;
  });
}

// One piece of work on the pool's worker, started when there is none. A
// worker that served other pieces and then failed on this one might have been
// brought down by what they left (a heap grown near the limit, a corruption
// that surfaced late): the piece runs again in a fresh worker, whose ending
// is the one reported. A timeout is not run again: its cost is the limit,
// paid once.
ChildEnd serve(Pool& pool, const Job& job, const ChildLimits& limits, const Work& work) {
  for (;;) {
    reapRetired(pool, false);
    if (pool.worker.pid < 0 && !startWorker(pool.worker, limits, work)) return ChildEnd{};
    const bool fresh = pool.worker.served == 0;
    MemoryInUse memory;
    ChildEnd end = runJob(pool.worker, job, limits, memory);
    if (pool.worker.pid >= 0) {
      ++pool.worker.served;
      if (pool.worker.served >= std::max(1, limits.workPerChild) || grownPastBounds(pool, memory)) {
        retire(pool);
      }
      return end;
    }
    if (fresh || end.how == ChildEnd::How::kTimedOut) return end;
  }
}

void endPool(Pool& pool) {
  if (pool.worker.pid >= 0) retire(pool);
  reapRetired(pool, true);
}

// A lane: takes jobs from the batch one by one, serves each on its worker and
// reports how it ended.
[[noreturn]] void laneMain(pid_t batch, int commands, int results, const ChildLimits& limits,
                           const Work& work) {
  // A lane has no other reader: when the batch is gone, so is it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != batch) _exit(0);  // the batch ended before the line above
  // A worker that died cannot be written to; that is its ending, not the lane's.
  signal(SIGPIPE, SIG_IGN);
  laneCommandsFd = commands;
  laneResultsFd = results;
  Pool pool = poolFor(limits);
  Job job;
  while (readJob(commands, job)) {
    const ChildEnd end = serve(pool, job, limits, work);
    const EndHeader header{job.index, static_cast<std::int32_t>(end.how), end.code,
                           end.output.size()};
    const std::string frame =
        std::string(reinterpret_cast<const char*>(&header), sizeof header) + end.output;
    if (!writeAll(results, frame)) break;
  }
  endPool(pool);
  _exit(0);
}

struct Lane {
  pid_t pid = -1;
  int commands = -1;  // the batch writes jobs
  int results = -1;   // the lane writes how each ended
};

// Up to `count` lanes, fewer when a pipe or a fork fails.
std::vector<Lane> startLanes(int count, const ChildLimits& limits, const Work& work) {
  const pid_t batch = getpid();
  std::vector<Lane> lanes;
  for (int l = 0; l < count; ++l) {
    int commandFds[2];
    int resultFds[2];
    if (!makePipe(commandFds)) break;
    if (!makePipe(resultFds)) {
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
      for (Lane& other : lanes) {
        closeFd(other.commands);
        closeFd(other.results);
      }
      laneMain(batch, commandFds[0], resultFds[1], limits, work);
    }
    close(commandFds[0]);
    close(resultFds[1]);
    lanes.push_back({pid, commandFds[1], resultFds[0]});
  }
  return lanes;
}

// The batch's side of the handing out.
struct Dispatch {
  std::size_t count = 0;
  std::size_t next = 0;        // the next piece not handed out
  std::vector<bool> reported;  // pieces whose ending `done` has had
};

// Writes to a pipe whose reader may have died; the write must not end this
// process with SIGPIPE.
bool writeIgnoringSigpipe(int fd, std::string_view bytes) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const bool sent = writeAll(fd, bytes);
  sigaction(SIGPIPE, &previous, nullptr);
  return sent;
}

// Hands the lane its next piece, or tells it there is none.
void feed(Lane& lane, Dispatch& dispatch) {
  if (lane.commands < 0) return;
  if (dispatch.next >= dispatch.count) {
    closeFd(lane.commands);
    return;
  }
  if (writeIgnoringSigpipe(lane.commands, encodeJob(Job{dispatch.next}))) {
    ++dispatch.next;
  } else {
    closeFd(lane.commands);
  }
}

// Reads one ending from a lane that has one ready. A lane writes each whole,
// so reading one to its end never waits on another lane. False when the lane
// ended or sent what cannot be believed: it is then done with.
bool receive(Lane& lane, const Dispatch& dispatch, std::size_t& index, ChildEnd& end) {
  EndHeader header{};
  bool ok = readAll(lane.results, reinterpret_cast<char*>(&header), sizeof header) &&
            header.index < dispatch.count && !dispatch.reported[header.index] &&
            header.how >= static_cast<std::int32_t>(ChildEnd::How::kFinished) &&
            header.how <= static_cast<std::int32_t>(ChildEnd::How::kNotStarted);
  if (ok) {
    end.how = static_cast<ChildEnd::How>(header.how);
    end.code = header.code;
    end.output.resize(header.length);
    ok = header.length == 0 || readAll(lane.results, end.output.data(), end.output.size());
  }
  if (!ok) {
    closeFd(lane.results);
    closeFd(lane.commands);
    return false;
  }
  index = static_cast<std::size_t>(header.index);
  return true;
}

// Collects every lane's endings until none is left to hand a piece to.
void collect(std::vector<Lane>& lanes, Dispatch& dispatch,
             const std::function<void(std::size_t, ChildEnd)>& done,
             const std::function<void()>& idle) {
  std::vector<Lane*> open;
  for (Lane& lane : lanes) open.push_back(&lane);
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
      std::size_t index = 0;
      ChildEnd end;
      if (fds[k].revents != 0 && !receive(lane, dispatch, index, end)) continue;
      still.push_back(&lane);
      if (fds[k].revents == 0) continue;
      dispatch.reported[index] = true;
      feed(lane, dispatch);
      done(index, std::move(end));
    }
    open = std::move(still);
    // Pieces not yet handed out go to the lanes still running; when none is
    // left to take them they are reported as never started.
    if (dispatch.next < dispatch.count &&
        std::none_of(open.begin(), open.end(), [](const Lane* l) { return l->commands >= 0; })) {
      break;
    }
  }
}

void endLanes(std::vector<Lane>& lanes) {
  for (Lane& lane : lanes) {
    closeFd(lane.commands);
    closeFd(lane.results);
  }
  for (const Lane& lane : lanes) {
    int status = 0;
    while (waitpid(lane.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// No lane could be made: the pieces run one at a time on a worker forked
// from here.
void runWithoutLanes(std::size_t count, const ChildLimits& limits, const Work& work,
                     const std::function<void(std::size_t, ChildEnd)>& done) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  Pool pool = poolFor(limits);
  for (std::size_t i = 0; i < count; ++i) done(i, serve(pool, Job{i}, limits, work));
  endPool(pool);
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

void runInChildren(std::size_t count, int parallel, const ChildLimits& limits, const Work& work,
                   const std::function<void(std::size_t, ChildEnd)>& done,
                   const std::function<void()>& idle) {
  if (count == 0) return;
  // A fork costs the forking process in proportion to the memory it has
  // written, and the batch's process grows with every record it keeps. So the
  // workers are forked by lanes, small processes forked once, here, while this
  // process is still as small as it will ever be; they hold the same started
  // libraries, so a worker still costs no start-up. Each lane keeps one worker
  // at a time and asks for its next piece by reporting the last, so a slow
  // piece holds up one lane only.
  std::vector<Lane> lanes = startLanes(
      static_cast<int>(std::min<std::size_t>(count, std::max(1, parallel))), limits, work);
  if (lanes.empty()) {
    runWithoutLanes(count, limits, work, done);
    return;
  }
  Dispatch dispatch{count, 0, std::vector<bool>(count, false)};
  // Two pieces queued per lane, so that a lane never waits for this process
  // to finish with a result before it starts its next; a piece queued behind
  // one that hangs waits at most the time limit.
  for (int round = 0; round < 2; ++round) {
    for (Lane& lane : lanes) feed(lane, dispatch);
  }
  collect(lanes, dispatch, done, idle);
  endLanes(lanes);
  // A lane that died leaves its pieces as never started: an error row, never
  // a silently missing one.
  for (std::size_t index = 0; index < count; ++index) {
    if (!dispatch.reported[index]) done(index, ChildEnd{});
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
