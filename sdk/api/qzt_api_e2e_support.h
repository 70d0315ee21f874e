// Waits on the recorded callback lines of the entry object's end-to-end
// test, which runs it over the real conductor, media and LAN worker against
// the stand-ins on loopback.
#pragma once

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "sdk/api/api_test_support.h"
#include "sdk/include/qzt_api.h"
#include "sdk/api/loopback_sdk_settings.h"

namespace tavrin::testing {

// The threads of this process now.
inline int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Waits up to `ms` for a callback line starting with `prefix`; returns it
// (or "" on timeout). Lines before `skip` are not looked at.
inline std::string WaitLine(RecordingCallback& callback, const std::string& prefix, int ms = 15000,
                            size_t skip = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const std::vector<std::string> lines = callback.events.Get();
    for (size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return lines[i];
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tavrin::testing
