#include "audit/worker_message.h"

#include <cstdio>

#include "audit/inputs.h"
#include "outcome/shown.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace kv::audit {

std::string imageStemFor(const Input& input) {
  std::string stem = outcome::fileNameOf(input.relativePath);
  for (char& c : stem) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  if (stem.empty() || stem[0] == '.') stem = "_" + stem;
  char hash[24];
  std::snprintf(hash, sizeof hash, "-%016llx",
                static_cast<unsigned long long>(stableHash(input.relativePath)));
  return stem + hash;
}

json::Value verifyForBatch(const Input& input, const run::PdfOpener& openPdf,
                           const std::optional<ink::InkOptions>& ink) {
  run::RunOptions options;
  options.certificatePath = input.path;
  const report::Verification verification = run::verify(options, openPdf);
  report::RenderedText text = report::renderTextStrings(verification);
  json::Value message = json::Value::object();
  message.set("verification", report::renderJson(verification));
  message.set("reportText", std::move(text.out));
  message.set("errorText", std::move(text.err));
  if (ink && verification.ending == report::Ending::kFullReport && verification.layout.usable) {
    ink::InkOptions inkOptions = *ink;
    inkOptions.imageStem = imageStemFor(input);
    message.set("ink",
                ink::toJson(ink::checkInk(input.path, verification.layout.humanPages, inkOptions)));
  }
  return message;
}

}  // namespace kv::audit
