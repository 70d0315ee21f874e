// The program's choice of allocator thresholds. The program sets them in its
// main, before any thread starts: they hold for the whole process, which is
// the program's to decide, not a library's (the SDK only trims explicitly,
// when it is released and after a large message).
#pragma once

namespace tavrin {

// Makes the process's allocator give the free space at the top of every
// thread's arena back to the system once it passes 1 MiB.
//
// The SDK's threads take answers of many megabytes while the program signs
// in. By default the allocator raises its thresholds after the first large
// block is freed: later blocks of that size come from the arena of the thread
// that took them, and up to twice that size is kept free at the arena's top. malloc_trim does not reach
// the top of a thread's arena, so every sign-in whose threads landed on
// another arena left tens of megabytes behind, though almost none of it was
// in use. Fixed thresholds keep the allocator from adapting that way.
//
// The mmap threshold is fixed at the largest the allocator would adapt to,
// not lower: pictures of a few megabytes are taken and freed for every frame
// shown, and a block mapped on its own is faulted in afresh each time.
//
// Idempotent; the first call sets them for the whole process. Called by the
// program's main before anything else.
void ReturnLargeFreedBlocksToSystem();

// Blocks from this size on are mapped on their own and unmapped when freed.
inline constexpr int kOwnMappingBytes = 32 << 20;
// Free space an arena's top keeps before the rest is given back.
inline constexpr int kArenaTopKeptBytes = 1 << 20;

}  // namespace tavrin
