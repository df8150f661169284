#include <iostream>
#include <string>
#include <vector>

#include "platform/pdf_open.h"
#include "run/verification_run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  kv::run::ExitCode code = kv::run::runVerification(args, kv::pdf::openPdf, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return kv::run::toInt(code);
}
