// kavelorne-audit with a worker that misbehaves on request, for the tests of
// the worker pool: a file whose name contains "crash-in-worker" makes the
// worker abort, one whose name contains "hang-in-worker" makes it wait for
// ever. Only this test executable has the hook; the installed program opens
// every file with the real PDF binding and nothing else.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "audit/audit_run.h"
#include "platform/pdf_open.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto openPdf = [](const std::string& path) {
    if (path.find("crash-in-worker") != std::string::npos) std::abort();
    if (path.find("hang-in-worker") != std::string::npos) {
      for (;;) pause();
    }
    return kv::pdf::openPdf(path);
  };
  const kv::audit::AuditEnvironment env{openPdf, std::cin, std::cout, std::cerr, false, 2, ""};
  return kv::audit::runAudit(args, env);
}
