#include "platform/heap.h"

#include <malloc.h>

#include <mutex>

namespace kv::platform {

void returnLargeBlocksToSystem() {
  // Setting the threshold at all turns its raising off; 128 KiB is the
  // allocator's own starting value.
  constexpr int kOwnMappingFrom = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

namespace {

std::mutex zeroingLock;
int zeroingHolders = 0;  // under zeroingLock

}  // namespace

// The allocator fills every block it hands out (calloc's aside) with the
// complement of the perturbation byte, and each block given back with the
// byte itself: 0xFF makes the one zero. A mapping threshold cannot promise
// as much: a large request is served from a free block of the heap that is
// large enough, merged from smaller ones given back side by side, before a
// fresh mapping is made, and such memory holds whatever was written there.
void startZeroedBlocks() {
  const std::lock_guard<std::mutex> hold(zeroingLock);
  if (zeroingHolders++ == 0) mallopt(M_PERTURB, 0xFF);
}

void endZeroedBlocks() {
  const std::lock_guard<std::mutex> hold(zeroingLock);
  if (zeroingHolders > 0 && --zeroingHolders == 0) mallopt(M_PERTURB, 0);
}

}  // namespace kv::platform
