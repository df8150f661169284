#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/pdf_open.h"
#include "run/verification_run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  int status = kv::outcome::toInt(kv::outcome::ExitCode::kUnreadable);
  // runVerification stops every exception of a run; this only catches one
  // thrown while the arguments are copied.
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    status = kv::run::toInt(kv::run::runVerification(args, kv::pdf::openPdf, std::cout, std::cerr));
  } catch (...) {
    std::cerr << "error: ran out of memory while reading the command line.\n";
  }
  std::cout.flush();
  std::cerr.flush();
  return status;
}
