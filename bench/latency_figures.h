// Figures of a benchmark's rounds: milliseconds between two steady-clock
// points; the median, 95th percentile, minimum and maximum of a series,
// printed the same way by every benchmark; and the pauses between calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace tavrin::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Figures {
  double median = 0;
  double p95 = 0;
  double min = 0;
  double max = 0;
  size_t rounds = 0;
};

inline Figures Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t p95 = std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1);
  return {v[v.size() / 2], v[p95], v.front(), v.back(), v.size()};
}

// "label: median 1.23 unit (min 1.01, max 2.34, N rounds)", with the 95th
// percentile too when asked. Returns the figures.
inline Figures PrintFigures(const char* label, const std::vector<double>& values, const char* unit,
                            bool withP95 = false) {
  const Figures f = Summary(values);
  if (withP95) {
    std::printf("%s: median %.3g %s, p95 %.3g, min %.3g, max %.3g (%zu rounds)\n", label, f.median,
                unit, f.p95, f.min, f.max, f.rounds);
  } else {
    std::printf("%s: median %.3g %s, min %.3g, max %.3g (%zu rounds)\n", label, f.median, unit,
                f.min, f.max, f.rounds);
  }
  return f;
}

// "label: 0.93 (ratio of medians)".
inline double PrintRatio(const char* label, const Figures& ours, const Figures& reference) {
  const double ratio = reference.median > 0 ? ours.median / reference.median : 0;
  std::printf("%s: %.2f (ratio of medians)\n", label, ratio);
  return ratio;
}

// Runs `first` then `second` in even rounds and the other way round in odd
// ones, so that neither always runs on the caches and clocks the other left.
template <typename First, typename Second>
void InAlternateOrder(int round, First&& first, Second&& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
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
