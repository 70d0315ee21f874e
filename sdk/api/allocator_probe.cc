// Proof that memory the SDK's threads free goes back to the system once
// ReturnLargeFreedBlocksToSystem has run. Built without sanitizers, whose
// runtimes bring their own allocator. Counts the allocator's own figures
// (bytes mapped and held by arenas), never the process's resident size.
// Exit status 0 when every case holds.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/api/allocator_settings.h"

namespace {

constexpr size_t kAnswerBytes = 8u << 20;  // a large answer, taken and freed
constexpr size_t kPieceBytes = 64u << 10;  // pieces below the mmap threshold
constexpr int kPieces = 200;               // 12.5 MiB in all

// Takes a block and writes it, as an answer's buffer is; the compiler may
// not leave out a block it sees freed unused.
void* Take(size_t bytes) {
  void* block = std::malloc(bytes);
  std::memset(block, 1, bytes);
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

// Runs `work` on a thread of its own, as the SDK's threads are.
template <typename Work>
void OnThread(Work work) {
  std::thread thread(work);
  thread.join();
}

size_t ArenaBytes() { return mallinfo2().arena; }
size_t MappedBlocks() { return mallinfo2().hblks; }

int failures = 0;
void Expect(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) ++failures;
}

}  // namespace

int main() {
  tavrin::ReturnLargeFreedBlocksToSystem();
  tavrin::ReturnLargeFreedBlocksToSystem();  // a second SDK made later changes nothing

  // A large answer freed: by default this raises the thresholds to its size.
  OnThread([] {
    std::free(Take(kAnswerBytes));
  });

  // A block of a few MiB afterwards is still mapped on its own.
  OnThread([] {
    const size_t before = MappedBlocks();
    void* block = Take(2u << 20);
    Expect(MappedBlocks() == before + 1, "a 2 MiB block after an 8 MiB one is mapped on its own");
    std::free(block);
    Expect(MappedBlocks() == before, "and unmapped when freed");
  });

  // Many smaller pieces taken and freed on a thread: the arena's top gives
  // them back, so the arenas hold about what they held before.
  const size_t arenasBefore = ArenaBytes();
  OnThread([] {
    std::vector<void*> pieces;
    for (int i = 0; i < kPieces; ++i) {
      pieces.push_back(Take(kPieceBytes));
    }
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) std::free(*it);
  });
  const size_t arenasAfter = ArenaBytes();
  std::printf("arenas hold %zu bytes before, %zu after %d pieces of %zu bytes freed\n", arenasBefore, arenasAfter,
              kPieces, kPieceBytes);
  Expect(arenasAfter <= arenasBefore + 2 * static_cast<size_t>(tavrin::kLargeBlockBytes),
         "the arenas give freed pieces back beyond the threshold");
  return failures == 0 ? 0 : 1;
}
