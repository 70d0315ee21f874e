// Timing helpers shared by the rtc benchmarks: run a variant several times,
// interleaved with its reference, print each side's rounds and keep the
// medians.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench/latency_figures.h"

namespace tavrin::rtc::bench {

inline double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `ours` and `reference` `rounds` times each, alternating, prints the
// milliseconds of each side's rounds under `label`, and returns the median
// seconds of each.
inline std::pair<double, double> Compare(const char* label, int rounds, const std::function<void()>& ours,
                                         const std::function<void()>& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(Seconds(ours) * 1e3);
    b.push_back(Seconds(reference) * 1e3);
  }
  std::printf("%s, time per round\n", label);
  const tavrin::bench::Figures fa = tavrin::bench::PrintFigures("  ours", a, "ms");
  const tavrin::bench::Figures fb = tavrin::bench::PrintFigures("  reference", b, "ms");
  return {fa.median / 1e3, fb.median / 1e3};
}

// Sends `count` datagrams through `send(payload)` (true when one went out),
// keeping at most `window` ahead of `received` so the kernel drops none,
// then waits until all have arrived.
template <class Send>
void BlastWindowed(int count, int window, std::atomic<int>& received, char* payload, Send send) {
  for (int sent = 0; sent < count;) {
    if (sent - received.load(std::memory_order_acquire) < window) {
      if (send(payload)) ++sent;
    } else {
      std::this_thread::yield();
    }
  }
  while (received.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

}  // namespace tavrin::rtc::bench
