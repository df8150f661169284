// Ending the process once its output is complete.
#pragma once

namespace kv::platform {

// Flushes the C streams and ends the process with `status` at once, running
// no destructors and no exit handlers. For the very end of a command whose
// every byte is written: whatever it still holds is given back whole by the
// system instead of being freed piece by piece.
[[noreturn]] void leaveNow(int status);

}  // namespace kv::platform
