#include "audit/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "platform/out_of_memory.h"

namespace kv::audit {
namespace {

using Clock = std::chrono::steady_clock;

// A worker that ran out of memory ends with this status and no message:
// writing one could need the memory it does not have. An abort for another
// reason ends the same way (the ending cannot tell them apart), which in a
// release build, without assertions, means a library that gave up.
constexpr int kOutOfMemoryStatus = 86;

// The address-space limit cannot apply under AddressSanitizer, which
// reserves terabytes of shadow memory at start-up; a sanitizer build runs
// its workers without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

constexpr std::string_view kOutOfMemoryLine = "error: ran out of memory while reading";

struct Running {
  pid_t pid = -1;
  int fd = -1;
  std::size_t index = 0;
  Clock::time_point deadline;
  std::string message;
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

[[noreturn]] void childMain(const Input& input, const WorkerLimits& limits, const WorkInChild& work,
                            int fd) {
  // Where a library aborts on a failed allocation (poppler does) or reports
  // one through the platform's ending, the worker ends with the
  // out-of-memory status and prints nothing: the parent names the limit.
  platform::armOutOfMemoryEnding("", kOutOfMemoryStatus);
  if (kCanLimitAddressSpace) {
    const rlim_t bytes = static_cast<rlim_t>(limits.maxMemoryMb) * 1024 * 1024;
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::string text;
  try {
    text = json::write(work(input));
  } catch (const std::bad_alloc&) {
    _exit(kOutOfMemoryStatus);
  } catch (...) {
    _exit(70);
  }
  // _exit, not exit: the parent's buffered output and its exit handlers are
  // the parent's, never the worker's to flush or run.
  _exit(writeAll(fd, text) ? 0 : 71);
}

std::int64_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::int64_t>(info.st_size)
             : -1;
}

CertificateRecord errorRecord(const Input& input, std::string error) {
  CertificateRecord record;
  record.input = input;
  record.fileSize = sizeOf(input.path);
  record.workerError = std::move(error);
  return record;
}

CertificateRecord finished(const Input& input, Running& worker, int status,
                           const WorkerLimits& limits) {
  const std::string memoryError =
      "exceeded the memory limit of " + std::to_string(limits.maxMemoryMb) + " MB";
  if (worker.killedForTime) {
    return errorRecord(
        input, "exceeded the time limit of " + std::to_string(limits.timeoutSeconds) + " s");
  }
  if (WIFSIGNALED(status)) {
    return errorRecord(input, "crashed (signal " + std::to_string(WTERMSIG(status)) + ")");
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == kOutOfMemoryStatus) return errorRecord(input, memoryError);
  std::optional<json::Value> message;
  if (code == 0) message = json::parse(worker.message, 512);
  if (!message) {
    return errorRecord(input, "ended without a result (exit status " + std::to_string(code) + ")");
  }
  return recordFromWorkerMessage(input, *message, limits);
}

}  // namespace

CertificateRecord recordFromWorkerMessage(const Input& input, const json::Value& message,
                                          const WorkerLimits& limits) {
  const json::Value* verification = message.find("verification");
  if (verification == nullptr || verification->kind() != json::Value::Kind::kObject) {
    return errorRecord(input, "sent no verification");
  }
  CertificateRecord record;
  record.input = input;
  record.verification = *verification;
  record.reportText = message.findString("reportText").value_or("");
  record.errorText = message.findString("errorText").value_or("");
  if (const json::Value* ink = message.find("ink"); ink && !ink->isNull()) record.ink = *ink;

  // The verifier's own out-of-memory ending is the memory limit met.
  if (record.errorText.starts_with(kOutOfMemoryLine)) {
    return errorRecord(
        input, "exceeded the memory limit of " + std::to_string(limits.maxMemoryMb) + " MB");
  }

  const json::Value& v = *verification;
  if (const json::Value* file = v.find("file")) {
    record.fileSha256 = file->findString("sha256").value_or("");
    const json::Value* size = file->find("size");
    record.fileSize = size && size->kind() == json::Value::Kind::kInteger ? size->asInteger() : -1;
  }
  const json::Value* exitCode = v.find("exitCode");
  record.exitCode = exitCode && exitCode->kind() == json::Value::Kind::kInteger
                        ? static_cast<int>(exitCode->asInteger())
                        : -1;
  if (const json::Value* verdict = v.find("verdict"); verdict && !verdict->isNull()) {
    record.verdictCode = verdict->findString("code").value_or("");
    record.verdictHeadline = verdict->findString("headline").value_or("");
  }
  if (const json::Value* fatal = v.find("fatal"); fatal && !fatal->isNull()) {
    record.fatalMessage = fatal->findString("message").value_or("");
  }
  if (const json::Value* checks = v.find("checks")) {
    if (const json::Value* signature = checks->find("signature"); signature) {
      record.signatureVerified = signature->findString("result") == "verifies";
    }
    if (const json::Value* key = checks->find("signingKey"); key && !key->isNull()) {
      record.fingerprint = key->findString("documentFingerprint");
    }
  }
  if (record.signatureVerified) {
    if (const json::Value* manifest = v.find("manifest"); manifest && !manifest->isNull()) {
      for (const auto& [key, value] : manifest->members()) {
        record.manifest.emplace_back(key, value.asString());
      }
    }
    record.manifestSha256 = v.findString("manifestSha256");
  }
  if (record.exitCode < 0) return errorRecord(input, "sent no exit code");
  return record;
}

void runWorkers(const std::vector<Input>& inputs, int jobs, const WorkerLimits& limits,
                const WorkInChild& work, const OnFinished& onFinished) {
  std::vector<Running> running;
  std::size_t next = 0;
  while (next < inputs.size() || !running.empty()) {
    while (next < inputs.size() && static_cast<int>(running.size()) < jobs) {
      int pipeFds[2];
      if (pipe(pipeFds) != 0) {
        onFinished(errorRecord(inputs[next++], "could not start a worker (no pipe)"));
        continue;
      }
      const pid_t pid = fork();
      if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        onFinished(errorRecord(inputs[next++], "could not start a worker (fork failed)"));
        continue;
      }
      if (pid == 0) {
        close(pipeFds[0]);
        for (const Running& other : running) close(other.fd);
        childMain(inputs[next], limits, work, pipeFds[1]);
      }
      close(pipeFds[1]);
      Running worker;
      worker.pid = pid;
      worker.fd = pipeFds[0];
      worker.index = next++;
      worker.deadline = Clock::now() + std::chrono::seconds(limits.timeoutSeconds);
      running.push_back(std::move(worker));
    }
    if (running.empty()) continue;

    // Wait for output from any worker, or for the nearest deadline.
    const Clock::time_point now = Clock::now();
    Clock::time_point nearest = Clock::time_point::max();
    for (const Running& w : running) {
      if (!w.killedForTime) nearest = std::min(nearest, w.deadline);
    }
    int waitMs = -1;
    if (nearest != Clock::time_point::max()) {
      waitMs = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count() + 1));
    }
    std::vector<pollfd> fds;
    for (const Running& w : running) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;

    std::vector<Running> still;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Running& w = running[i];
      bool ended = false;
      if (fds[i].revents != 0) {
        char buffer[65536];
        const ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n > 0) {
          w.message.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ended = true;
        }
      }
      if (!ended && !w.killedForTime && Clock::now() >= w.deadline) {
        kill(w.pid, SIGKILL);
        w.killedForTime = true;
      }
      if (!ended) {
        still.push_back(std::move(w));
        continue;
      }
      close(w.fd);
      int status = 0;
      while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      onFinished(finished(inputs[w.index], w, status, limits));
    }
    running = std::move(still);
  }
}

}  // namespace kv::audit
