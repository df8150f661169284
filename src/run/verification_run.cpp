#include "run/verification_run.h"

#include "run/command_line.h"

namespace kv::run {

ExitCode runVerification(const std::vector<std::string>& args, const PdfOpener& openPdf,
                         std::ostream& out, std::ostream& err) {
  (void)openPdf;
  (void)err;
  std::optional<RunOptions> options = parseCommandLine(args);
  if (!options) {
    out << kUsageText << '\n';
    return ExitCode::kUsage;
  }
  return ExitCode::kUsage;
}

}  // namespace kv::run
