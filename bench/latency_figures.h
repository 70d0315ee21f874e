// Latency figures of the end-to-end benchmarks: milliseconds between two
// steady-clock points; the median, 95th percentile, minimum and maximum of a
// series; and the pauses between calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace tavrin::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
  double median = 0;
  double p95 = 0;
  double min = 0;
  double max = 0;
};

inline Figures Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t p95 = std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1);
  return {v[v.size() / 2], v[p95], v.front(), v.back()};
}

// Pauses between the end of one call and the next. Drawn at random from 3 to
// 6 s, so that no series keeps step with a camera's key-frame period and a
// steady figure cannot hide a wait for its next key frame.
class CallSpacing {
 public:
  int RandomMs() { return std::uniform_int_distribution<int>(3000, 6000)(random_); }

 private:
  std::mt19937 random_{std::random_device{}()};
};

// Just past the window's 1.5 s call debounce: calls as close together as a
// user's clicks can place them.
constexpr int kPastDebounceMs = 1600;

}  // namespace tavrin::bench
