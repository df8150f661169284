#include <iostream>
#include <string>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/pdf_open.h"
#include "run/out_of_memory.h"
#include "run/verification_run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Memory can run out wherever the document is read; from the moment it is
  // opened, that ends the run with its one fatal line.
  const kv::run::PdfOpener open = [](const std::string& path) {
    kv::platform::armOutOfMemoryEnding("error: " + kv::run::outOfMemoryMessage(path) + "\n",
                                       kv::run::toInt(kv::run::ExitCode::kUnreadable));
    return kv::pdf::openPdf(path);
  };
  kv::run::ExitCode code = kv::run::runVerification(args, open, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return kv::run::toInt(code);
}
