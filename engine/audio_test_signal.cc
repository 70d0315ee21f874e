/*
 * Builds synthetic 8 kHz test signals and measures recorded or decoded ones. The generators
 * compute in double precision and round to 16-bit samples. MakeVowel and MakeHiss both filter
 * through the two-pole Resonator, and MakeVowel scales its output with Normalise. SegmentalSnrDb
 * and LogSpectralDistanceDb compare a decoded signal with its input at a delay of the kind
 * BestDelay returns. The level and timing measures take a [from, to) range whose end is clamped to
 * the vector's size.
 */
#include "engine/audio_test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace tavrin::webrtc::testing {

std::vector<int16_t> MakeTone(double hz, double amplitude, double seconds, int rateHz) {
  // The length truncates seconds * rateHz; for example, 6 s at 8000 Hz gives 48000 samples, and
  // `amplitude` is the peak of the sine.
  std::vector<int16_t> out(static_cast<size_t>(seconds * rateHz));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rateHz)));
  return out;
}

std::vector<int16_t> MakeSteppedTone(int packets, double amplitude) {
  std::vector<int16_t> out;
  double phase = 0;
  for (int p = 0; p < packets; ++p) {
    // p % 7 cycles through seven pitches, 300, 470, 640, 810, 980, 1150 and 1320 Hz, so the pitch
    // pattern repeats every seven 160-sample packets.
    const double hz = 300 + 170 * (p % 7);
    for (int i = 0; i < 160; ++i) {
      out.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
      // The phase runs on across packets instead of restarting, so a pitch step leaves no jump in
      // the waveform.
      phase += 2 * M_PI * hz / 8000;
    }
  }
  return out;
}

namespace {

// Two-pole resonance at `hz` with bandwidth `bw` (Hz), unit gain at DC.
struct Resonator {
  // The previous two outputs, carried from one call to the next.
  double y1 = 0, y2 = 0;
  double Run(double x, double hz, double bw) {
    // The pole radius r comes from the bandwidth and c = 2 r cos(theta) from the centre frequency.
    // The input gain 1 - c + r*r gives unit DC gain: for a constant x, the steady y satisfies y =
    // (1 - c + r*r) x + c y - r*r y, so y = x.
    const double r = std::exp(-M_PI * bw / 8000), c = 2 * r * std::cos(2 * M_PI * hz / 8000);
    const double y = (1 - c + r * r) * x + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

std::vector<int16_t> Normalise(const std::vector<double>& x, double peak) {
  // Starting at 1e-9 keeps the division finite, so an all-zero input maps to all zeros.
  double max = 1e-9;
  for (double v : x) max = std::max(max, std::fabs(v));
  std::vector<int16_t> out(x.size());
  // Scales so that the largest magnitude lands on `peak`.
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(x[i] * peak / max));
  return out;
}

}  // namespace

std::vector<int16_t> MakeVowel(double seconds, double peak, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> breath(0.0, 0.02);
  const size_t n = static_cast<size_t>(seconds * 8000);
  std::vector<double> x(n);
  Resonator f1, f2, f3;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 8000;
    // The pitch is 140 Hz plus two slow sines, so it stays within 85 to 195 Hz.
    const double pitch = 140 + 45 * std::sin(2 * M_PI * 0.7 * t) + 10 * std::sin(2 * M_PI * 3.1 * t);
    // `phase` counts pitch periods, and each time it passes 1 a unit pulse fires, so pulses come
    // `pitch` times per second.
    phase += pitch / 8000;
    double pulse = 0;
    if (phase >= 1) {
      phase -= 1;
      pulse = 1;
    }
    // A rounded glottal pulse: the impulse softened by the first resonator's
    // low bandwidth, plus a little breath noise.
    double v = pulse + breath(random);
    // The first formant glides between 450 and 750 Hz at 0.9 Hz.
    v = f1.Run(v * 40, 600 + 150 * std::sin(2 * M_PI * 0.9 * t), 90);
    // The second formant glides between 1000 and 1600 Hz. It is mixed 70/30 with its input so that
    // the first formant stays audible.
    v = f2.Run(v, 1300 + 300 * std::sin(2 * M_PI * 0.5 * t + 1), 130) * 0.7 + v * 0.3;
    v = f3.Run(v, 2600, 220) * 0.6 + v * 0.4;
    // The level swings between 0.1 and 1.0 at 2.5 Hz.
    const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 2.5 * t);
    x[i] = v * envelope;
  }
  // A high-pass of the low-frequency drift the resonators leave.
  double prevIn = 0, prevOut = 0;
  for (double& v : x) {
    // A one-pole high-pass: y[n] = x[n] - x[n-1] + 0.995 y[n-1].
    const double out = v - prevIn + 0.995 * prevOut;
    prevIn = v;
    prevOut = out;
    v = out;
  }
  return Normalise(x, peak);
}

std::vector<int16_t> MakeHiss(double seconds, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  Resonator high;
  std::vector<double> x(static_cast<size_t>(seconds * 8000));
  double energy = 0;
  for (double& v : x) {
    const double w = noise(random);
    // Half of the white noise itself plus its resonance at 3 kHz with 800 Hz bandwidth.
    v = 0.5 * w + high.Run(w, 3000, 800);
    energy += v * v;
  }
  // Scales the whole signal so its RMS equals `rms`. The max with 1 keeps the divisor nonzero when
  // `seconds` yields no samples.
  const double scale = rms / std::sqrt(energy / double(std::max<size_t>(x.size(), 1)));
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * scale), -32768L, 32767L));
  return out;
}

// Tries each lag from 0 to maxDelay, stopping at decoded's size, and keeps the lag with the
// largest raw cross-correlation. Only a strictly greater sum replaces the best, so ties keep the
// smaller lag. Sums at larger lags have fewer terms because they are not normalised.
size_t BestDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, size_t maxDelay) {
  size_t best = 0;
  double bestCorrelation = -1e300;
  for (size_t d = 0; d <= maxDelay && d < decoded.size(); ++d) {
    double c = 0;
    for (size_t i = 0; i < input.size() && i + d < decoded.size(); ++i) c += double(input[i]) * decoded[i + d];
    if (c > bestCorrelation) {
      bestCorrelation = c;
      best = d;
    }
  }
  return best;
}

double SegmentalSnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, size_t delay,
                      double activeRms) {
  constexpr size_t kSegment = 160;
  double sum = 0;
  int segments = 0;
  // Segments of 160 samples (20 ms) are taken without overlap, and the loop stops once either the
  // input or the delayed decoded signal runs short.
  for (size_t s = 0; s + kSegment <= input.size() && s + kSegment + delay <= decoded.size(); s += kSegment) {
    double signal = 0, noise = 0;
    for (size_t i = s; i < s + kSegment; ++i) {
      signal += double(input[i]) * input[i];
      const double d = double(input[i]) - decoded[i + delay];
      noise += d * d;
    }
    // With the default activeRms of 100, a segment counts only when its energy reaches 100 * 100 *
    // 160 = 1,600,000.
    if (signal < activeRms * activeRms * kSegment) continue;
    // The 1e-9 floor keeps an exact match finite, and the clamp then gives it 35 dB.
    sum += std::clamp(10 * std::log10(signal / std::max(noise, 1e-9)), -10.0, 35.0);
    ++segments;
  }
  return segments == 0 ? -100 : sum / segments;
}

double LogSpectralDistanceDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                             size_t delay, double activeRms) {
  constexpr size_t kFrame = 256;
  constexpr int kFirstBin = 2, kEndBin = 115;  // 62.5 Hz to 3.6 kHz
  constexpr double kFloor = 1e3;               // keeps empty bins from dominating
  double sum = 0;
  int frames = 0;
  // 256-sample frames advance by 128, half a frame.
  for (size_t s = 0; s + kFrame <= input.size() && s + kFrame + delay <= decoded.size(); s += kFrame / 2) {
    double energy = 0;
    for (size_t i = s; i < s + kFrame; ++i) energy += double(input[i]) * input[i];
    if (energy < activeRms * activeRms * kFrame) continue;
    double acc = 0;
    for (int k = kFirstBin; k < kEndBin; ++k) {
      double xr = 0, xi = 0, yr = 0, yi = 0;
      for (size_t i = 0; i < kFrame; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / kFrame);
        // A direct DFT of bin k. At 31.25 Hz per bin, bins 2 to 114 span 62.5 to 3562.5 Hz.
        const double c = std::cos(2 * M_PI * k * double(i) / kFrame), sn = std::sin(2 * M_PI * k * double(i) / kFrame);
        xr += w * input[s + i] * c;
        xi -= w * input[s + i] * sn;
        yr += w * decoded[s + i + delay] * c;
        yi -= w * decoded[s + i + delay] * sn;
      }
      // The difference in dB of the two bin powers, each raised by kFloor.
      const double d = 10 * std::log10(xr * xr + xi * xi + kFloor) - 10 * std::log10(yr * yr + yi * yi + kFloor);
      acc += d * d;
    }
    // The RMS over the 113 bins gives one value per frame.
    sum += std::sqrt(acc / (kEndBin - kFirstBin));
    ++frames;
  }
  // 100 when no frame is active.
  return frames == 0 ? 100 : sum / frames;
}

double MeasureFrequency(const std::vector<int16_t>& s, size_t from, size_t to, int rateHz) {
  to = std::min(to, s.size());
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {  // rising crossings only: one per period
      // Interpolates linearly between the two samples; for example, -100 then 300 puts the
      // crossing a quarter of a sample after i - 1.
      const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // crossings - 1 whole periods span last - first samples; for example, 11 crossings 80 samples
  // apart at 8000 Hz give 1000 Hz.
  return double(crossings - 1) * rateHz / (last - first);
}

double RmsDbfs(const std::vector<int16_t>& s, size_t from, size_t to) {
  to = std::min(to, s.size());
  // -200 dBFS for an empty range, and also for silence below.
  if (to <= from) return -200;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  const double rms = std::sqrt(sum / double(to - from));
  return rms <= 0 ? -200 : 20 * std::log10(rms / 32768.0);
}

size_t LongestQuietRun(const std::vector<int16_t>& s, size_t from, size_t to, int threshold) {
  to = std::min(to, s.size());
  size_t run = 0, best = 0;
  // Scans 8-sample (1 ms) windows; a partial window at the end is ignored, so runs grow in steps
  // of 8.
  for (size_t w = from; w + 8 <= to; w += 8) {
    int peak = 0;
    for (size_t i = w; i < w + 8; ++i) peak = std::max(peak, std::abs(int(s[i])));
    // One window at or above the threshold resets the run.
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
