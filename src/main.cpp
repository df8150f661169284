#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/leave.h"
#include "platform/out_of_memory.h"
#include "platform/out_of_memory_before_main.h"
#include "platform/pdf_open.h"
#include "run/verification_run.h"
#include "run/verify.h"

int main(int argc, char** argv) {
  kv::platform::startOfMain();
  kv::platform::returnLargeBlocksToSystem();
  int status = kv::outcome::toInt(kv::outcome::ExitCode::kUnreadable);
  // runVerification stops every exception of a run; this only catches one
  // thrown while the streams are set up and the arguments are copied.
  try {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Memory can run out wherever the document is read; from the moment it is
    // opened, that ends the run with its one fatal line, even where the PDF
    // library aborts instead of throwing.
    const kv::run::PdfOpener open = [](const std::string& path) {
      kv::platform::armOutOfMemoryEnding("error: " + kv::run::outOfMemoryMessage(path) + "\n",
                                         kv::outcome::toInt(kv::outcome::ExitCode::kUnreadable));
      return kv::pdf::openPdf(path);
    };
    status = kv::outcome::toInt(kv::run::runVerification(args, open, std::cout, std::cerr));
  } catch (...) {
    std::cerr << "error: ran out of memory while reading the command line.\n";
  }
  std::cout.flush();
  std::cerr.flush();
  // Every byte is written. Leaving without running destructors and exit
  // handlers frees nothing one piece at a time: a large document costs
  // nothing to let go. A stream that could not be written still leaves
  // through the normal exit.
  if (std::cout.good() && std::cerr.good()) kv::platform::leaveNow(status);
  return status;
}
