// Resident memory of this process; see process_memory.h.
#include "base/process_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tavrin {
namespace {

// A line of /proc/self/status in kB.
int64_t StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  return 0;
}

}  // namespace

int64_t ProcessRssKb() { return StatusKb("VmRSS:"); }

int64_t ProcessPeakRssKb() { return StatusKb("VmHWM:"); }

void ResetProcessPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tavrin
