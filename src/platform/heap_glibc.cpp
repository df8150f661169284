#include "platform/heap.h"

#include <malloc.h>

namespace kv::platform {

void returnLargeBlocksToSystem() {
  // Setting the threshold at all turns its raising off; 128 KiB is the
  // allocator's own starting value.
  constexpr int kOwnMappingFrom = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

}  // namespace kv::platform
