// Proof that memory the SDK's threads free goes back to the system once the
// program's main has run ReturnLargeFreedBlocksToSystem. Built without sanitizers, whose
// runtimes bring their own allocator. Counts the allocator's own figures
// (bytes mapped and held by arenas), never the process's resident size.
// Exit status 0 when every case holds.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/app/allocator_settings.h"

namespace {

constexpr size_t kAnswerBytes = 8u << 20;       // a large answer, taken and freed
constexpr size_t kLaterAnswerBytes = 6u << 20;  // a later one, below the first
constexpr size_t kPictureBytes = 1920 * 1080 * 4;  // a frame's picture, 32 bits a pixel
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
  tavrin::ReturnLargeFreedBlocksToSystem();  // a second call changes nothing

  // A large answer freed: by default this raises the thresholds, so that a
  // later block below its size is carved from a thread's arena and what is
  // freed at the arena's top is kept there.
  OnThread([] {
    std::free(Take(kAnswerBytes));
  });
  const size_t arenasFirst = ArenaBytes();
  OnThread([] {
    std::free(Take(kLaterAnswerBytes));
  });
  std::printf("arenas hold %zu bytes before, %zu after a %zu-byte block freed\n", arenasFirst, ArenaBytes(),
              kLaterAnswerBytes);
  Expect(ArenaBytes() <= arenasFirst + static_cast<size_t>(tavrin::kArenaTopKeptBytes) + kPieceBytes,
         "a later large block freed on a thread goes back to the system");

  // A picture's worth taken and freed frame after frame comes from the
  // arena, not from a mapping of its own faulted in each time.
  OnThread([] {
    const size_t before = MappedBlocks();
    for (int frame = 0; frame < 3; ++frame) {
      void* copy = Take(kPictureBytes);
      Expect(MappedBlocks() == before, "a picture of 8 MiB is not mapped on its own");
      std::free(copy);
    }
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
  Expect(arenasAfter <= arenasBefore + 2 * static_cast<size_t>(tavrin::kArenaTopKeptBytes),
         "the arenas give freed pieces back beyond the threshold");
  return failures == 0 ? 0 : 1;
}
