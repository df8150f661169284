// kavelorne-audit with a worker that misbehaves on request, for the tests of
// the worker pool: a file whose name contains "crash-in-worker" makes the
// worker die on an illegal instruction, one whose name contains "hang-in-worker" makes it wait for
// ever, one whose name contains "memory-in-worker" asks for 64 GB (never
// touched), more than any --max-memory allows, one whose name contains
// "fault-in-worker" takes its address space until none is left and then
// needs more stack, as a library that recurses near the limit does, one whose
// name contains "segfault-in-worker" writes through a null pointer with its
// address space to spare, and one
// whose name contains
// "reach-out-in-worker" makes the worker write into every descriptor it
// holds but its own pipes, and create a file in every folder it holds, as a
// worker a hostile document took over would, and then verify the file as
// usual; one whose name contains
// "crash-if-reused" makes a worker that has opened another file before it
// crash as the first one does (a fault only a worker's earlier files could
// cause), and one whose name contains
// "interrupt-batch" makes the worker kill the batch itself with SIGKILL, as a
// machine going down would, so nothing gets to tidy up. Only this test
// executable has the hook; the installed program opens every file with the
// real PDF binding and nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audit/audit_run.h"
#include "platform/output_stream.h"
#include "platform/pdf_open.h"

namespace {

// Each call needs stack the worker no longer has room for.
[[gnu::noinline]] int deeper(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  return depth > 1000000 ? frame[0] : deeper(depth + 1) + frame[0];
}

void reachOut() {
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat facts {};
    if (fstat(fd, &facts) != 0 || S_ISFIFO(facts.st_mode)) continue;
    if (S_ISDIR(facts.st_mode)) {
      const int made = openat(fd, "forged-by-worker.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (made >= 0) close(made);
    } else if (write(fd, "FORGED-BY-WORKER\n", 17) < 0) {
      // Not open for writing: nothing to reach through it.
    }
  }
}

void takeAllAddressSpace() {
  for (std::size_t block = std::size_t{1} << 30; block >= 4096; block /= 2) {
    while (::operator new(block, std::nothrow) != nullptr) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The batch's own process: a worker's parent is the spawner, not the batch.
  static const pid_t batch = getpid();
  auto openPdf = [](const std::string& path) {
    // In the worker's memory: false in a fresh worker.
    static bool openedBefore = false;
    const bool reused = openedBefore;
    openedBefore = true;
    if (reused && path.find("crash-if-reused") != std::string::npos) __builtin_trap();
    // A trap, not an abort: an abort in a worker is the out-of-memory ending.
    if (path.find("crash-in-worker") != std::string::npos) __builtin_trap();
    if (path.find("reach-out-in-worker") != std::string::npos) reachOut();
    if (path.find("memory-in-worker") != std::string::npos) {
      std::unique_ptr<char[]> huge(new char[std::size_t{64} << 30]);
      huge[0] = 1;
    }
    if (path.find("segfault-in-worker") != std::string::npos) {
      int* volatile nowhere = nullptr;
      *nowhere = 1;
    }
    if (path.find("fault-in-worker") != std::string::npos) {
      takeAllAddressSpace();
      deeper(0);
    }
    if (path.find("interrupt-batch") != std::string::npos) {
      // The worker starts on this file as soon as the one before it ended; a
      // moment lets the batch hand that file's record to the outputs first,
      // as it would have on any machine not going down this instant.
      usleep(1000 * 1000);
      kill(batch, SIGKILL);
      _exit(1);
    }
    if (path.find("hang-in-worker") != std::string::npos) {
      for (;;) pause();
    }
    return kv::pdf::openPdf(path);
  };
  const std::unique_ptr<kv::files::OutputStream> out = kv::files::OutputStream::ofDescriptor(1);
  const int filesPerWorker =
      kv::audit::filesPerWorkerFrom(std::getenv(kv::audit::kWorkerFilesVariable));
  const kv::audit::AuditEnvironment env{openPdf, std::cin, *out, std::cerr,
                                        false,   2,        "",   filesPerWorker};
  return kv::audit::runAudit(args, env);
}
