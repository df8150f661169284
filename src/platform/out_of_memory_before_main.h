// Included once, by the file that holds an executable's main, and by no
// other: it runs installOutOfMemoryEnding before every shared library's
// static initialisers, which allocate, so that memory that runs out even
// there ends with the one "error: " line, not a crash. startOfMain() then
// gives standard error back.
#pragma once

#include "platform/out_of_memory.h"

namespace kv::platform::before_main {

inline void installEnding(int, char**, char**) { installOutOfMemoryEnding(); }
using PreInit = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".preinit_array")]] static const PreInit kInstallEnding = &installEnding;

}  // namespace kv::platform::before_main
