#include "audit/worker_message.h"

#include "report/json_report.h"
#include "report/text_report.h"

namespace kv::audit {

json::Value verifyForBatch(const std::string& path, const run::PdfOpener& openPdf) {
  run::RunOptions options;
  options.certificatePath = path;
  const report::Verification verification = run::verify(options, openPdf);
  report::RenderedText text = report::renderTextStrings(verification);
  json::Value message = json::Value::object();
  message.set("verification", report::renderJson(verification));
  message.set("reportText", std::move(text.out));
  message.set("errorText", std::move(text.err));
  return message;
}

}  // namespace kv::audit
