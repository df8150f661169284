// Runs the ink check on one PDF in a process of its own and prints its
// result as one JSON object, so that a test can run it under an environment
// of its choosing (a decoy font configuration, see decoy_fonts.h) and
// compare what two runs decide:
//
//   kv_ink_check [--ocr] FILE HUMAN_PAGES
//
// Exit status 0 when the result was printed, 2 on a bad command line.
#include <iostream>
#include <string>

#include "ink/ink_check.h"
#include "platform/json_value.h"

int main(int argc, char** argv) {
  int at = 1;
  kv::ink::InkOptions options;
  if (at < argc && std::string(argv[at]) == "--ocr") {
    options.ocr = true;
    ++at;
  }
  if (argc - at != 2) {
    std::cerr << "usage: kv_ink_check [--ocr] FILE HUMAN_PAGES\n";
    return 2;
  }
  const std::string path = argv[at];
  const std::string pages = argv[at + 1];
  if (pages.empty() || pages.size() > 6 ||
      pages.find_first_not_of("0123456789") != std::string::npos) {
    std::cerr << "kv_ink_check: HUMAN_PAGES is a number\n";
    return 2;
  }
  const kv::ink::InkResult result = kv::ink::checkInk(path, std::stoll(pages), options);
  std::cout << kv::json::write(kv::ink::toJson(result)) << "\n";
  return 0;
}
