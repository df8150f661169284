// A server of workers for a caller that may have threads: a process started
// once with posix_spawn, never by a bare fork of the caller, that forks one
// worker per request from itself (it has no threads), so a request costs a
// fork of a small process whose libraries are already started. Also files
// in memory, and where this code was loaded from.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/posix_io.h"
#include "platform/process.h"

extern char** environ;

namespace kv::process {
namespace {

using Clock = std::chrono::steady_clock;

// The server's end of its control socket, in the server.
constexpr int kControlFd = 3;
// A request's fixed part: the limits, then the arguments, each ended by NUL.
struct RequestHeader {
  std::int32_t timeoutSeconds;
  std::uint64_t addressSpaceBytes;
};
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// What comes back on a request's own socket: data messages of the output,
// then, from the worker, one message saying the output is whole, and from
// the server, once it has reaped the worker, one end message; each tagged by
// its first byte. The caller takes a whole output at once, without waiting
// for the worker to give back its memory.
constexpr char kData = 'D';
constexpr char kWhole = 'W';
constexpr char kEnd = 'E';
constexpr std::size_t kChunkBytes = 32 * 1024;
struct EndMessage {
  char tag;
  std::int32_t how;
  std::int32_t code;
};
constexpr int kThrewStatus = 70;
constexpr int kWriteFailedStatus = 71;
// The caller waits this much beyond the time limit for the server's word.
constexpr int kCallerGraceSeconds = 10;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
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

bool sendMessage(int fd, const void* data, std::size_t size, const int* fds, int fdCount) {
  iovec io{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  if (fdCount > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(static_cast<std::size_t>(fdCount) * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(static_cast<std::size_t>(fdCount) * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, static_cast<std::size_t>(fdCount) * sizeof(int));
  }
  for (;;) {
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent) == size;
    if (errno != EINTR) return false;
  }
}

// ---- In the server ----

struct Worker {
  int reply = -1;  // the request's socket
  Clock::time_point deadline;
  bool killedForTime = false;
};

[[noreturn]] void workerMain(const RequestHeader& header, const std::vector<std::string>& args,
                             int passedFd, int reply, const ServerWork& work,
                             const std::map<pid_t, Worker>& others, int signals) {
  close(kControlFd);
  close(signals);
  for (const auto& [pid, other] : others) close(other.reply);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  becomeWorker(header.addressSpaceBytes);
  std::string text;
  try {
    text = work(args, passedFd);
  } catch (const std::bad_alloc&) {
    _exit(kOutOfMemoryExitStatus);
  } catch (...) {
    _exit(kThrewStatus);
  }
  for (std::size_t at = 0; at < text.size(); at += kChunkBytes) {
    std::string chunk(1, kData);
    chunk.append(text, at, kChunkBytes);
    if (!sendMessage(reply, chunk.data(), chunk.size(), nullptr, 0)) _exit(kWriteFailedStatus);
  }
  if (!sendMessage(reply, &kWhole, 1, nullptr, 0)) _exit(kWriteFailedStatus);
  _exit(0);
}

EndMessage endOf(const Worker& worker, int status) {
  EndMessage end{kEnd, static_cast<std::int32_t>(ChildEnd::How::kExited), -1};
  if (worker.killedForTime) {
    end.how = static_cast<std::int32_t>(ChildEnd::How::kTimedOut);
  } else if (WIFSIGNALED(status)) {
    end.how = static_cast<std::int32_t>(ChildEnd::How::kSignalled);
    end.code = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExitStatus) {
    end.how = static_cast<std::int32_t>(ChildEnd::How::kOutOfMemory);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    end.how = static_cast<std::int32_t>(ChildEnd::How::kFinished);
  } else if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
  }
  return end;
}

// Reads one request: its header, its arguments and one or two descriptors
// (the reply socket, the passed file). False at the end of the control
// socket; a request that cannot be read is dropped, its descriptors closed.
bool readRequest(std::function<void(const RequestHeader&, std::vector<std::string>, int, int)> take) {
  std::string buffer(kMaxRequestBytes, '\0');
  iovec io{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = -1;
  do {
    n = recvmsg(kControlFd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0 && errno == EAGAIN;
  std::vector<int> fds;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  const std::size_t size = static_cast<std::size_t>(n);
  const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                     size >= sizeof(RequestHeader) && !fds.empty() && fds.size() <= 2 &&
                     buffer[size - 1] == '\0';
  if (!whole) {
    for (int fd : fds) close(fd);
    return true;
  }
  RequestHeader header{};
  std::memcpy(&header, buffer.data(), sizeof header);
  std::vector<std::string> args;
  for (std::size_t at = sizeof header; at < size;) {
    const std::size_t end = buffer.find('\0', at);
    args.emplace_back(buffer, at, end - at);
    at = end + 1;
  }
  take(header, std::move(args), fds[0], fds.size() > 1 ? fds[1] : -1);
  return true;
}

// ---- In the caller ----

struct Server {
  pid_t pid = -1;
  pid_t owner = -1;  // the process that started it: a fork's child starts its own
  int control = -1;
};

std::mutex serversLock;
std::map<std::string, Server> servers;

void stopServer(Server& server) {
  if (server.control >= 0) close(server.control);
  server.control = -1;
  if (server.pid > 0 && server.owner == getpid()) {
    kill(server.pid, SIGKILL);
    while (waitpid(server.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  server.pid = -1;
}

// Starts `program --serve` with descriptor 3 its end of the control socket,
// standard input, output and error /dev/null, every signal at its default.
std::optional<std::string> startServer(const std::string& program, Server& server) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::strerror(errno);
  Descriptor mine(pair[0]);
  // Above the descriptors the child is given, so that dup2 never maps a
  // descriptor onto itself (which would leave close-on-exec set).
  Descriptor theirs(fcntl(pair[1], F_DUPFD_CLOEXEC, 10));
  close(pair[1]);
  if (theirs.get() < 0) return std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::string("no file actions");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::string("no spawn attributes");
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  const bool ready =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, theirs.get(), kControlFd) == 0 &&
      // Whatever else the caller has open without close-on-exec stays its own.
      posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  std::vector<std::string> args{program, "--serve"};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ready ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
            : EINVAL;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::string(std::strerror(spawned));
  server.pid = pid;
  server.owner = getpid();
  server.control = mine.release();
  return std::nullopt;
}

// Hands the request to the server, started or started again as needed;
// the reason when no server takes it.
std::optional<std::string> sendRequest(const std::string& program, const std::string& payload,
                                       int reply, int passedFd) {
  const int fds[2] = {reply, passedFd};
  const std::lock_guard<std::mutex> hold(serversLock);
  Server& server = servers[program];
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (server.control < 0 || server.owner != getpid()) {
      if (server.owner != getpid()) {
        // The parent's server, inherited by a fork: this process starts its own.
        if (server.control >= 0) close(server.control);
        server = Server{};
      }
      if (std::optional<std::string> failed = startServer(program, server)) return failed;
    }
    if (sendMessage(server.control, payload.data(), payload.size(), fds, passedFd >= 0 ? 2 : 1)) {
      return std::nullopt;
    }
    // The server is gone (it crashed, or was killed): start another.
    stopServer(server);
  }
  return std::string("the helper does not take requests");
}

}  // namespace

ChildEnd runInWorkerServer(const std::string& program, const WorkerRequest& request) {
  RequestHeader header{request.timeoutSeconds, request.addressSpaceBytes};
  std::string payload(reinterpret_cast<const char*>(&header), sizeof header);
  for (const std::string& arg : request.args) {
    if (arg.find('\0') != std::string::npos) return notStarted("an argument holds a NUL byte");
    payload += arg;
    payload += '\0';
  }
  if (request.args.empty() || payload.size() > kMaxRequestBytes) {
    return notStarted("the arguments are empty or too long");
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return notStarted(std::strerror(errno));
  }
  Descriptor reply(pair[0]);
  {
    Descriptor theirs(pair[1]);
    if (std::optional<std::string> failed =
            sendRequest(program, payload, theirs.get(), request.passedFd)) {
      return notStarted(*failed);
    }
  }
  ChildEnd end;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(request.timeoutSeconds + kCallerGraceSeconds);
  std::string buffer(kChunkBytes + 1, '\0');
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{reply.get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // The server should have ended the worker by now; it did not say so.
      end.how = ChildEnd::How::kTimedOut;
      end.output.clear();
      return end;
    }
    const ssize_t n = recv(reply.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Both the worker and the server let go without a word: the server died.
      end.how = ChildEnd::How::kExited;
      end.code = -1;
      end.output.clear();
      return end;
    }
    if (buffer[0] == kData) {
      end.output.append(buffer, 1, static_cast<std::size_t>(n) - 1);
      continue;
    }
    if (buffer[0] == kWhole) {
      end.how = ChildEnd::How::kFinished;
      return end;
    }
    EndMessage message{};
    if (buffer[0] != kEnd || static_cast<std::size_t>(n) != sizeof message) continue;
    std::memcpy(&message, buffer.data(), sizeof message);
    if (message.how < static_cast<std::int32_t>(ChildEnd::How::kFinished) ||
        message.how > static_cast<std::int32_t>(ChildEnd::How::kNotStarted)) {
      message.how = static_cast<std::int32_t>(ChildEnd::How::kExited);
    }
    end.how = static_cast<ChildEnd::How>(message.how);
    end.code = message.code;
    if (end.how != ChildEnd::How::kFinished) end.output.clear();
    return end;
  }
}

int serveWorkers(const ServerWork& work) {
  // Children are noticed through a descriptor, beside the requests.
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signals = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return 1;
  std::map<pid_t, Worker> workers;
  bool open = true;
  while (open || !workers.empty()) {
    Clock::time_point nearest = Clock::time_point::max();
    for (const auto& [pid, worker] : workers) {
      if (!worker.killedForTime) nearest = std::min(nearest, worker.deadline);
    }
    int waitMs = -1;
    if (nearest != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
      waitMs = static_cast<int>(std::max<std::int64_t>(0, left + 1));
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {open ? kControlFd : -1, POLLIN, 0}};
    if (poll(fds, 2, waitMs) < 0 && errno != EINTR) return 1;

    if (open && fds[1].revents != 0) {
      open = readRequest([&](const RequestHeader& header, std::vector<std::string> args,
                             int reply, int passedFd) {
        const pid_t pid = fork();
        if (pid == 0) workerMain(header, args, passedFd, reply, work, workers, signals);
        if (passedFd >= 0) close(passedFd);
        if (pid < 0) {
          const EndMessage end{kEnd, static_cast<std::int32_t>(ChildEnd::How::kNotStarted), 0};
          sendMessage(reply, &end, sizeof end, nullptr, 0);
          close(reply);
          return;
        }
        Worker worker;
        worker.reply = reply;
        worker.deadline = Clock::now() + std::chrono::seconds(std::max(1, header.timeoutSeconds));
        workers[pid] = worker;
      });
    }
    signalfd_siginfo info;
    while (read(signals, &info, sizeof info) > 0) {
    }
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      auto found = workers.find(pid);
      if (found == workers.end()) continue;
      const EndMessage end = endOf(found->second, status);
      sendMessage(found->second.reply, &end, sizeof end, nullptr, 0);
      close(found->second.reply);
      workers.erase(found);
    }
    const Clock::time_point now = Clock::now();
    for (auto& [pid, worker] : workers) {
      if (!worker.killedForTime && now >= worker.deadline) {
        kill(pid, SIGKILL);
        worker.killedForTime = true;
      }
    }
  }
  return 0;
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
  if (dladdr(&kHere, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return std::nullopt;
  }
  return std::string(info.dli_fname);
}

}  // namespace kv::process
