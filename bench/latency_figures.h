// Latency figures of the end-to-end benchmarks: milliseconds between two
// steady-clock points, and the median and 95th percentile of a series.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavrin::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

inline Figures Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t p95 = std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1);
  return {v[v.size() / 2], v[p95]};
}

}  // namespace tavrin::bench
