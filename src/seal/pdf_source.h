// The opened certificate PDF as the checks read it.
#pragma once

#include "platform/pdf_source.h"

namespace kv::seal {

// The document interface as the checks name it; it lives in platform/ so
// that the binding implementing it needs nothing from this module.
using pdf::PdfSource;
using pdf::SubjectAttribute;

}  // namespace kv::seal
