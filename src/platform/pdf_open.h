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
// never lets the library print anything. Reads the page count, the
// annotation counts and the Subject now, each page's text when it is first
// asked for. Memory that runs out while the library reads ends the process
// (platform::endOutOfMemory), now or at any later call.
std::unique_ptr<PdfSource> openPdf(const std::string& path);

// Sets up the PDF library's global state now rather than on the first open,
// for processes forked afterwards. openPdf does it by itself when needed.
void startPdfLibrary();

}  // namespace kv::pdf
