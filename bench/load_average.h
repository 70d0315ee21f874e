// The machine's load average, printed by benchmarks at their start and end so
// a figure can be read against how busy the machine was while it was taken.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavrin::bench {

// "label: load average 1.23 2.34 3.45 (1, 5, 15 min)".
inline void PrintLoadAverage(const char* label) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::printf("%s: load average %.2f %.2f %.2f (1, 5, 15 min)\n", label, load[0], load[1], load[2]);
  } else {
    std::printf("%s: load average unavailable\n", label);
  }
}

}  // namespace tavrin::bench
