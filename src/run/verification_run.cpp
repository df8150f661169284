/*
 * Parses the arguments, has verify() make the record, renders it and writes both texts; an
 * exception caught on the way becomes one error line and kUnreadable.
 */
#include "run/verification_run.h"

#include <exception>
#include <new>
#include <optional>

#include "outcome/shown.h"
#include "report/text_report.h"

namespace kv::run {

ExitCode runVerification(const std::vector<std::string>& args, const PdfOpener& openPdf,
                         std::ostream& out, std::ostream& err) {
  // Declared outside the try so the handlers can name the file; still empty if parsing throws.
  std::string path;
  try {
    std::optional<RunOptions> options = parseCommandLine(args);
    if (options) path = options->certificatePath;
    // Rejected arguments go to the second overload, which parses them again and returns the usage
    // record.
    const report::Verification verification =
        options ? verify(*options, openPdf) : verify(args, openPdf);
    // Rendered whole before either stream is written.
    const report::RenderedText text = report::renderTextStrings(verification);
    out << text.out;
    err << text.err;
    return verification.exitCode;
  } catch (const std::bad_alloc&) {
    err << "error: " << outOfMemoryMessage(path) << '\n';
  } catch (...) {
    err << "error: an internal error stopped the check of '" << outcome::shown(path) << "'.\n";
  }
  return ExitCode::kUnreadable;
}

}  // namespace kv::run
