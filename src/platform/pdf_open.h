// Opening a certificate PDF from a path.
#pragma once

#include <memory>
#include <string>

#include "seal/pdf_source.h"

namespace kv::pdf {

// Opens the PDF at `path` (relative paths are taken from the current
// directory) read-only and returns a consistent snapshot of it. Absent when
// the file does not exist, cannot be read, or the PDF library refuses it
// (a user-password-encrypted file included). Never writes to the file and
// never lets the library print anything.
std::unique_ptr<seal::PdfSource> openPdf(const std::string& path);

// Sets up the PDF library's global state now rather than on the first open,
// for processes forked afterwards. openPdf does it by itself when needed.
void startPdfLibrary();

}  // namespace kv::pdf
