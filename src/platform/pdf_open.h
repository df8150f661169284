// Opening a certificate PDF from a path.
#pragma once

#include <memory>
#include <string>

#include "platform/pdf_source.h"

namespace kv::pdf {

// Opens the PDF at `path` (relative paths are taken from the current
// directory) read-only and returns a consistent snapshot of it. Absent when
// the file does not exist, cannot be read, or the PDF library refuses it
// (a user-password-encrypted file included). Never writes to the file and
// never lets the library print anything.
std::unique_ptr<PdfSource> openPdf(const std::string& path);

}  // namespace kv::pdf
