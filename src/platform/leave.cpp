/*
 * Flushes stdio first because _exit, unlike exit, discards unwritten buffers.
 */
#include "platform/leave.h"

#include <unistd.h>

#include <cstdio>

namespace kv::platform {

void leaveNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace kv::platform
