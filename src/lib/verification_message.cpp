/*
 * Runs one verification, then the ink check if its outcome allows, and packs both into one JSON
 * object. The two closures ignore the path handed to them and substitute openPath, so the PDF, the
 * file facts and the ink check all use that path.
 */
#include "lib/verification_message.h"

#include "ink/ink_check.h"
#include "platform/file_facts.h"
#include "report/json_report.h"

namespace kv::lib {

json::Value verificationMessage(const std::string& shownPath, const std::string& openPath,
                                InkMode ink, const run::PdfOpener& openPdf) {
  run::RunOptions options;
  options.certificatePath = shownPath;
  // The run names the file as shown; the bytes come from where they are.
  const run::PdfOpener open = [&](const std::string&) { return openPdf(openPath); };
  const run::FileFactsReader facts = [&](const std::string&) {
    return file::readFileFacts(openPath);
  };
  const report::Verification verification = run::verify(options, open, facts);
  json::Value message = json::Value::object();
  message.set("verification", report::renderJson(verification));
  // Left default-constructed when the check is skipped; the "ink" member is set either way, so
  // readers find it in every message.
  json::Value inkResult;
  if (ink != InkMode::kOff && verification.ending == report::Ending::kFullReport &&
      verification.layout.usable) {
    ink::InkOptions inkOptions;
    inkOptions.ocr = ink == InkMode::kOcr;
    inkResult = ink::toJson(ink::checkInk(openPath, verification.layout.humanPages, inkOptions));
  }
  message.set("ink", std::move(inkResult));
  return message;
}

}  // namespace kv::lib
