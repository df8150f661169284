// How the process's heap hands memory back to the system, and what the
// blocks it hands out hold.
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

// While at least one caller (on any thread) is between the two, every block
// the allocator hands out starts zeroed, from fresh pages or from memory it
// had been given back alike: for a library that reads a table it never
// cleared, which must then read the same, empty, table in every process and
// at every moment. Filling costs a write of each block handed out, so it is
// asked for only around such work. Each start is paired with one end.
void startZeroedBlocks();
void endZeroedBlocks();

}  // namespace kv::platform
