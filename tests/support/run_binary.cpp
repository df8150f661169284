/*
 * Starts a program as a child process, collects its standard output and error through pipes, and
 * reports how it ended, with small file helpers for tests beside it. Both run functions share one
 * path: create pipes, fork, set up the child and exec, feed input, drain both outputs in a poll
 * loop, then reap the child. The temporary directories share one process-wide list, whose
 * destructor deletes them at normal exit.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kv::testing {

RunResult runVerifier(const std::vector<std::string>& args, const std::string& workingDirectory,
                      const RunLimits& limits) {
  return runProgram(KV_VERIFY_BINARY, args, workingDirectory, "", limits);
}

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workingDirectory, const std::string& input,
                     const RunLimits& limits) {
  int outPipe[2];
  int errPipe[2];
  // Stays at -1 when there is no input, which is how the child knows there is no write end to
  // close.
  int inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (!input.empty() && pipe(inPipe) != 0)) {
    throw std::runtime_error("pipe failed");
  }

  std::vector<std::string> argvStrings;
  argvStrings.push_back(binary);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvStrings, so that vector must be complete before this loop and
  // unchanged until exec.
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Only async-signal-safe calls between fork and exec. The limit is set in
  // the child, so the binary starts under it.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = input.empty() ? open("/dev/null", O_RDONLY) : inPipe[0];
    if (in < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) {
      _exit(126);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // If the child kept its own copy of this write end, its standard input would never reach end
    // of file.
    if (inPipe[1] >= 0) close(inPipe[1]);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    if (limits.addressSpaceBytes > 0) {
      const rlimit limit{limits.addressSpaceBytes, limits.addressSpaceBytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execve(binary.c_str(), argv.data(), environ);
    // Reached only if execve fails; the caller then sees exitCode 127, while a failed setup step
    // gives 126.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never return 0 and the loop
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  if (!input.empty()) {
    // The input is small (a list of paths): written whole before reading, and
    // closed so the program sees its end. A program that exits without
    // reading it must not take the test down with SIGPIPE.
    close(inPipe[0]);
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = write(inPipe[1], input.data() + done, input.size() - done);
      // With SIGPIPE ignored, a closed reader shows up as EPIPE and ends the loop quietly; an
      // interrupted write is tried again.
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    close(inPipe[1]);
  }

  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits.hangGuardSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    int timeout = -1;
    if (limits.hangGuardSeconds > 0) {
      // Recomputed on each turn, so steady output does not extend the deadline: with a 5 second
      // guard and 2 seconds gone, poll waits at most about 3000 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result.hung = true;
        break;
      }
      timeout = static_cast<int>(left.count());
    }
    if (poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A poll timeout leaves both revents at 0, so nothing is read and the next turn checks the
      // deadline. A hangup also sets revents, and read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is ignored while the other is
        // still drained.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Only an early break leaves descriptors open here; output read before it stays in the result.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {

// Removes every directory made for this test process when it exits.
struct TempDirs {
  std::vector<std::string> paths;
  ~TempDirs() {
    std::error_code ignored;
    for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
  }
};

TempDirs& tempDirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  tempDirs().paths.push_back(pattern);
  return pattern;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace kv::testing
