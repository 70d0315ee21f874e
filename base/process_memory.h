// What this process holds in memory, from /proc/self/status, for tests and
// benchmarks that bound or report it.
#pragma once

#include <cstdint>

namespace tavrin {

// Resident memory now, in KiB (0 when it cannot be read).
int64_t ProcessRssKb();
// The most resident memory since start or the last ResetProcessPeakRss().
int64_t ProcessPeakRssKb();
// Starts the peak over from what the process holds now.
void ResetProcessPeakRss();

}  // namespace tavrin
