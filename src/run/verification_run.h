// One verification run, from the command line to the exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "outcome/exit_code.h"
#include "run/verify.h"

namespace kv::run {

using outcome::ExitCode;
using outcome::toInt;

// verify() and renderText(): the usage text and every report go to `out`, a
// fatal error to `err` as one "error: " line; nothing is written to `out`
// before a fatal error and nothing after it. Never throws: an exception
// while rendering ends as a fatal error too, before anything is written.
ExitCode runVerification(const std::vector<std::string>& args, const PdfOpener& openPdf,
                         std::ostream& out, std::ostream& err);

}  // namespace kv::run
