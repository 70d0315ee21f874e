// Timing helpers shared by the rtc benchmarks: run a variant several times,
// interleaved with its reference, and keep the median.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace tavrin::rtc::bench {

inline double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `ours` and `reference` `rounds` times each, alternating, and returns
// the median seconds of each.
inline std::pair<double, double> Compare(int rounds, const std::function<void()>& ours,
                                         const std::function<void()>& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(Seconds(ours));
    b.push_back(Seconds(reference));
  }
  return {Median(a), Median(b)};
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
