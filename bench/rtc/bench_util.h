// Timing helpers shared by the rtc benchmarks: run a variant several times,
// interleaved with its reference, and keep the median.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

}  // namespace tavrin::rtc::bench
