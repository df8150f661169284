// What the two poppler bindings (the text pass and the drawings of the ink
// check) share, so the library is started one way whichever opens first.
// Internal to platform/.
#pragma once

#include <string>

namespace kv::pdf {

// Sets poppler's global parameters once, with every message it would print
// silenced. False when the library could not be set up.
bool startPoppler();

// Only regular files are opened: a pipe, a device or a folder could block or
// mean something else.
bool isRegularFile(const std::string& path);

}  // namespace kv::pdf
