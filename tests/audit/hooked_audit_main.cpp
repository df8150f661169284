// kavelorne-audit with a worker that misbehaves on request, for the tests of
// the worker pool: a file whose name contains "crash-in-worker" makes the
// worker die on an illegal instruction, one whose name contains "hang-in-worker" makes it wait for
// ever, one whose name contains "memory-in-worker" asks for 64 GB (never
// touched), more than any --max-memory allows, and one whose name contains
// "interrupt-batch" makes the worker kill the batch itself with SIGKILL, as a
// machine going down would, so nothing gets to tidy up. Only this test
// executable has the hook; the installed program opens every file with the
// real PDF binding and nothing else.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audit/audit_run.h"
#include "platform/output_stream.h"
#include "platform/pdf_open.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The batch's own process: a worker's parent is the spawner, not the batch.
  static const pid_t batch = getpid();
  auto openPdf = [](const std::string& path) {
    // A trap, not an abort: an abort in a worker is the out-of-memory ending.
    if (path.find("crash-in-worker") != std::string::npos) __builtin_trap();
    if (path.find("memory-in-worker") != std::string::npos) {
      std::unique_ptr<char[]> huge(new char[std::size_t{64} << 30]);
      huge[0] = 1;
    }
    if (path.find("interrupt-batch") != std::string::npos) {
      kill(batch, SIGKILL);
      _exit(1);
    }
    if (path.find("hang-in-worker") != std::string::npos) {
      for (;;) pause();
    }
    return kv::pdf::openPdf(path);
  };
  const std::unique_ptr<kv::files::OutputStream> out = kv::files::OutputStream::ofDescriptor(1);
  const kv::audit::AuditEnvironment env{openPdf, std::cin, *out, std::cerr, false, 2, ""};
  return kv::audit::runAudit(args, env);
}
