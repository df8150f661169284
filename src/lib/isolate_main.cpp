// kavelorne-isolate: the library's helper, one verification per process, so
// that a hostile file that exhausts memory or crashes the PDF library ends
// this process, never the program that called the library.
#include <string>
#include <vector>

#include "lib/isolate.h"
#include "platform/heap.h"
#include "platform/out_of_memory_before_main.h"
#include "platform/pdf_open.h"

int main(int argc, char** argv) {
  // Standard error stays where the ending before main put it, nowhere: the
  // result is standard output, and nobody reads the helper's standard error.
  kv::platform::returnLargeBlocksToSystem();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kv::lib::isolateMain(args, kv::pdf::openPdf);
}
