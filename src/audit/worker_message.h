// What a worker sends back for one file: {"verification": <the single-file
// JSON>, "reportText": <what kavelorne-verify prints on standard output>,
// "errorText": <and on standard error>, "ink": <ink result, with --ink>}.
#pragma once

#include <optional>
#include <string>

#include "audit/record.h"
#include "ink/ink_check.h"
#include "platform/json_value.h"
#include "run/verify.h"

namespace kv::audit {

// Verifies the file exactly as `kavelorne-verify PATH` would, through
// `openPdf`. With `ink`, the ink check then runs over the human pages, but
// only when the verification reached its full report with a usable page
// layout (otherwise "ink" is null: there is no signed page to compare);
// its images are named after imageStemFor(input). Runs in the worker.
json::Value verifyForBatch(const Input& input, const run::PdfOpener& openPdf,
                           const std::optional<ink::InkOptions>& ink);

// A file name stem for the ink images of `input`, of our choosing: the
// certificate's file name with every byte other than ASCII letters, digits,
// '.', '-' and '_' replaced by '_', then '-' and 16 hex digits of the hash
// of its relative path, so two certificates never share a stem.
std::string imageStemFor(const Input& input);

}  // namespace kv::audit
