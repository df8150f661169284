// One verification as the library hands it over, computed where it runs (in
// the helper, or in the caller's process): the verification JSON and, when
// asked, the ink check's result.
#pragma once

#include <string>

#include "platform/json_value.h"
#include "run/verify.h"

namespace kv::lib {

enum class InkMode { kOff, kDrawing, kOcr };

// {"verification": <kavelorne-verification/1>, "ink": <ink result> | null}:
// the file at `openPath` verified as kavelorne-verify verifies it, named
// `shownPath` in everything the verification says (its path, its messages),
// through `openPdf`, which is given `openPath`. The ink check runs as the
// batch runs it: only over a full report with a usable page layout, with no
// images written. Never throws but std::bad_alloc; prints nothing.
json::Value verificationMessage(const std::string& shownPath, const std::string& openPath,
                                InkMode ink, const run::PdfOpener& openPdf);

}  // namespace kv::lib
