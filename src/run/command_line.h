// The command line: kavelorne-verify <certificate.pdf>
//                   [--expect-fingerprint <FP>] [--show-page-text]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/text_report.h"

namespace kv::run {

struct RunOptions {
  std::string certificatePath;                     // exactly as given
  std::optional<std::string> expectedFingerprint;  // after the last --expect-fingerprint, verbatim
  bool showPageText = false;
};

// Absent when the command line is rejected (the run then ends with the usage
// text and exit 2). `args` excludes the program's own name.
std::optional<RunOptions> parseCommandLine(const std::vector<std::string>& args);

// The usage text, without its final newline; the report module prints it.
using report::kUsageText;

}  // namespace kv::run
