// Test and benchmark support: tones, and measurements of a recorded signal
// (frequency from interpolated zero crossings, RMS level, silent stretches,
// onset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::webrtc::testing {

// `seconds` of a sine at `hz` and `amplitude` (peak), 8 kHz.
std::vector<int16_t> MakeTone(double hz, double amplitude, double seconds, int rateHz = 8000);

// `packets` 20-ms packets (8 kHz) of a tone whose pitch steps every packet
// (300 to 1320 Hz, phase kept), so that concealment, which carries the last
// packet on, cannot guess a lost one.
std::vector<int16_t> MakeSteppedTone(int packets, double amplitude = 8000);

// Frequency of the dominant tone in samples [from, to).
double MeasureFrequency(const std::vector<int16_t>& s, size_t from, size_t to, int rateHz = 8000);
// RMS level of samples [from, to) in dB relative to full scale (32768).
double RmsDbfs(const std::vector<int16_t>& s, size_t from, size_t to);
// The longest run (in samples) within [from, to) whose 1-ms windows all lie
// below `threshold` peak.
size_t LongestQuietRun(const std::vector<int16_t>& s, size_t from, size_t to, int threshold = 200);
// First sample index whose magnitude reaches `threshold`; -1 when none.
long FirstOnset(const std::vector<int16_t>& s, int threshold);

}  // namespace tavrin::webrtc::testing
