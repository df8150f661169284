// Starting the third-party libraries ahead of the first document, so that
// processes forked afterwards inherit them ready and pay no start-up each.
#pragma once

namespace kv::platform {

// Starts poppler's global state, OpenSSL and the ICU data the Unicode
// operations use. Idempotent; reads no document and prints nothing.
void startLibraries();

}  // namespace kv::platform
