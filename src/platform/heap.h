// How the process's heap hands memory back to the system.
#pragma once

namespace kv::platform {

// From now on every block of 128 KiB or more is mapped on its own and
// returned to the system when freed. By default the allocator raises that
// limit to the size of each large block freed, so that after a multi-megabyte
// text is let go the next ones of that size are carved out of the heap, whose
// freed middle is never given back: the process then keeps the memory of
// every large value it has ever held at once. Mapped on its own, a block also
// costs only the pages written: the unused end of a string's capacity is
// never resident. Call once, first thing in main.
void returnLargeBlocksToSystem();

}  // namespace kv::platform
