// The program's allocator thresholds, set once by its main.
#include "client/app/allocator_settings.h"

#include <malloc.h>

#include <mutex>

namespace tavrin {

void ReturnLargeFreedBlocksToSystem() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either threshold turns the allocator's adapting of both off.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    mallopt(M_TRIM_THRESHOLD, kArenaTopKeptBytes);
  });
}

}  // namespace tavrin
