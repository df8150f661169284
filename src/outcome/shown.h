// Outside text made safe for a terminal, and the file name a run shows.
#pragma once

#include <string>
#include <string_view>

namespace kv::outcome {

// A value that comes from the document or the command line, made safe to put
// on a terminal: each C0 control other than TAB and LF, DEL, each C1 control
// (U+0080..U+009F) and each byte that is not part of well-formed UTF-8 is
// written as "\x" and two uppercase hex digits. Everything else, line feeds
// and tabs included, is unchanged, so a genuine certificate prints exactly as
// issued while an escape sequence in a forged one cannot rewrite the screen.
std::string shown(std::string_view value);

// The last path component of `path`, as the run prints it on the File line.
std::string fileNameOf(std::string_view path);

}  // namespace kv::outcome
