#pragma once

namespace tavrin {

// Makes the process's allocator give large blocks, and the free space at the
// top of every thread's arena, back to the system when they are freed.
//
// The SDK's threads take answers of many megabytes. By default the allocator
// raises its mmap threshold to the size of the largest block freed so far
// (up to 32 MiB) and keeps up to twice that free at the top of an arena: after
// the first large answer, later ones come from the arenas of the threads that
// took them, and what they free stays there. malloc_trim does not reach the
// top of a thread's arena, so every sign-in whose threads landed on another
// arena left tens of megabytes behind, though almost none of it was in use.
// Fixed thresholds keep the allocator from adapting that way.
//
// Idempotent; the first call sets them for the whole process.
void ReturnLargeFreedBlocksToSystem();

// The size from which a block is mapped on its own and unmapped when freed,
// and the free space an arena's top keeps before it is given back.
inline constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace tavrin
