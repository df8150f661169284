// What a worker sends back for one file: {"verification": <the single-file
// JSON>, "reportText": <what kavelorne-verify prints on standard output>,
// "errorText": <and on standard error>, "ink": <ink result, with --ink>}.
#pragma once

#include <string>

#include "platform/json_value.h"
#include "run/verify.h"

namespace kv::audit {

// Verifies the file at `path` exactly as `kavelorne-verify PATH` would,
// through `openPdf`. Runs in the worker process.
json::Value verifyForBatch(const std::string& path, const run::PdfOpener& openPdf);

}  // namespace kv::audit
