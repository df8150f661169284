#include <iostream>
#include <string>
#include <vector>

#include "audit/audit_run.h"
#include "platform/heap.h"
#include "platform/pdf_open.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  kv::platform::returnLargeBlocksToSystem();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const kv::audit::AuditEnvironment env{kv::pdf::openPdf,
                                        std::cin,
                                        std::cout,
                                        std::cerr,
                                        kv::process::standardErrorIsTerminal(),
                                        kv::process::processorCount(),
                                        "/proc/self/exe"};
  const int code = kv::audit::runAudit(args, env);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
