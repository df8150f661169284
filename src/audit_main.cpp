#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audit/audit_run.h"
#include "platform/heap.h"
#include "platform/out_of_memory.h"
#include "platform/out_of_memory_before_main.h"
#include "platform/output_stream.h"
#include "platform/pdf_open.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  kv::platform::startOfMain();
  kv::platform::returnLargeBlocksToSystem();
  // Memory that runs out before a batch begins (the streams' buffers, the
  // parser of the command line) ends as it does anywhere else: one line on
  // standard error and exit status 3, nothing verified.
  try {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Standard output through a stream that keeps why a write failed, so a
    // full disk ends the batch with an error, not a success.
    const std::unique_ptr<kv::files::OutputStream> out = kv::files::OutputStream::ofDescriptor(1);
    const kv::audit::AuditEnvironment env{
        kv::pdf::openPdf,
        std::cin,
        *out,
        std::cerr,
        kv::process::standardErrorIsTerminal(),
        kv::process::processorCount(),
        "/proc/self/exe",
        kv::audit::filesPerWorkerFrom(std::getenv(kv::audit::kWorkerFilesVariable))};
    const int code = kv::audit::runAudit(args, env);
    std::cerr.flush();
    return code;
  } catch (const std::bad_alloc&) {
    kv::platform::endOutOfMemory();
  }
}
