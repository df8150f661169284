// One verification run, from the command line to the exit code.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/exit_code.h"
#include "seal/pdf_source.h"

namespace kv::run {

// Opens a document for the run; absent when the file cannot be read as a PDF.
using PdfOpener = std::function<std::unique_ptr<seal::PdfSource>(const std::string& path)>;

// Performs every step of a run and returns the exit code. The usage text and
// every report go to `out`, a fatal error to `err` as one "error: " line;
// nothing is written to `out` before a fatal error and nothing after it.
ExitCode runVerification(const std::vector<std::string>& args, const PdfOpener& openPdf,
                         std::ostream& out, std::ostream& err);

}  // namespace kv::run
