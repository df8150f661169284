// kavelorne-isolate with a helper that misbehaves on request, for the tests
// of isolation: a path containing "crash-in-worker" dies on an illegal
// instruction, "hang-in-worker" waits for ever, "memory-in-worker" asks for
// 64 GB (more than any limit allows), "abort-in-worker" aborts as the PDF
// library does when an allocation fails. Only this test executable has the
// hooks; the installed helper opens every file with the real PDF binding.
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
  // The hooks look at the name the caller gave: the path, or the bytes' name.
  const std::string named = args.empty() ? "" : args.back();
  auto openPdf = [&named](const std::string& path) {
    if (named.find("crash-in-worker") != std::string::npos) __builtin_trap();
    if (named.find("abort-in-worker") != std::string::npos) std::abort();
    if (named.find("memory-in-worker") != std::string::npos) {
      std::unique_ptr<char[]> huge(new char[std::size_t{64} << 30]);
      huge[0] = 1;
    }
    if (named.find("hang-in-worker") != std::string::npos) {
      for (;;) pause();
    }
    return kv::pdf::openPdf(path);
  };
  return kv::lib::isolateMain(args, openPdf);
}
