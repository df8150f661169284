#include "platform/pdf_open.h"

namespace kv::pdf {

std::unique_ptr<seal::PdfSource> openPdf(const std::string&) { return nullptr; }

}  // namespace kv::pdf
