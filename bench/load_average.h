// The machine's load average, printed by benchmarks at their start and end:
// figures taken on a shared machine mean little without it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavrin::bench {

// "load average at start: 1.23 0.98 0.75" (1, 5 and 15 minutes).
inline void PrintLoadAverage(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) {
    std::printf("load average at %s: unknown\n", when);
    return;
  }
  std::printf("load average at %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace tavrin::bench
