// kavelorne-isolate with workers that misbehave on request, for the tests of
// isolation: a certificate named with "crash-in-worker" dies on an illegal
// instruction, "hang-in-worker" waits for ever, "memory-in-worker" asks for
// 64 GB (more than any limit allows), "abort-in-worker" aborts as the PDF
// library does when an allocation fails, "server-dies" kills the helper's
// server with its worker. Only this test executable has the hooks; the
// installed helper verifies every file and nothing else.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/isolate.h"
#include "platform/out_of_memory_before_main.h"
#include "platform/pdf_open.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const kv::lib::BeforeVerifying misbehave = [](const std::string& named) {
    if (named.find("crash-in-worker") != std::string::npos) __builtin_trap();
    if (named.find("abort-in-worker") != std::string::npos) std::abort();
    if (named.find("memory-in-worker") != std::string::npos) {
      std::unique_ptr<char[]> huge(new char[std::size_t{64} << 30]);
      huge[0] = 1;
    }
    if (named.find("hang-in-worker") != std::string::npos) {
      for (;;) pause();
    }
    if (named.find("server-dies") != std::string::npos) {
      // The worker dies with its server, before it sends anything.
      kill(getppid(), SIGKILL);
      for (;;) pause();
    }
  };
  return kv::lib::isolateMain(args, kv::pdf::openPdf, misbehave);
}
