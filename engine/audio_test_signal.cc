#include "engine/audio_test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrin::webrtc::testing {

std::vector<int16_t> MakeTone(double hz, double amplitude, double seconds, int rateHz) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * rateHz));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rateHz)));
  return out;
}

std::vector<int16_t> MakeSteppedTone(int packets, double amplitude) {
  std::vector<int16_t> out;
  double phase = 0;
  for (int p = 0; p < packets; ++p) {
    const double hz = 300 + 170 * (p % 7);
    for (int i = 0; i < 160; ++i) {
      out.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
      phase += 2 * M_PI * hz / 8000;
    }
  }
  return out;
}

double MeasureFrequency(const std::vector<int16_t>& s, size_t from, size_t to, int rateHz) {
  to = std::min(to, s.size());
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {  // rising crossings only: one per period
      const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rateHz / (last - first);
}

double RmsDbfs(const std::vector<int16_t>& s, size_t from, size_t to) {
  to = std::min(to, s.size());
  if (to <= from) return -200;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  const double rms = std::sqrt(sum / double(to - from));
  return rms <= 0 ? -200 : 20 * std::log10(rms / 32768.0);
}

size_t LongestQuietRun(const std::vector<int16_t>& s, size_t from, size_t to, int threshold) {
  to = std::min(to, s.size());
  size_t run = 0, best = 0;
  for (size_t w = from; w + 8 <= to; w += 8) {
    int peak = 0;
    for (size_t i = w; i < w + 8; ++i) peak = std::max(peak, std::abs(int(s[i])));
    run = peak < threshold ? run + 8 : 0;
    best = std::max(best, run);
  }
  return best;
}

long FirstOnset(const std::vector<int16_t>& s, int threshold) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(int(s[i])) >= threshold) return static_cast<long>(i);
  return -1;
}

}  // namespace tavrin::webrtc::testing
