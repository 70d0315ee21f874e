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

// A vowel-like voiced signal at 8 kHz: a glottal pulse train whose pitch
// glides between 95 and 190 Hz, through three formant resonators that move
// slowly, under a syllable-rate level envelope; peaks near `peak`.
std::vector<int16_t> MakeVowel(double seconds, double peak = 12000, unsigned seed = 1);
// Unvoiced, fricative-like noise: white noise through a high resonance.
std::vector<int16_t> MakeHiss(double seconds, double rms = 2000, unsigned seed = 1);

// Comparison of a codec's output `decoded` with its `input`, the output
// taken `delay` samples later. Only segments whose input RMS reaches
// `activeRms` count. Segmental SNR: mean over 20-ms segments of each one's
// SNR, clamped to [-10, 35] dB. Log-spectral distance: mean over 32-ms
// Hann-windowed frames (half overlap) of the RMS difference, in dB, of the
// two power spectra from 62 Hz to 3.6 kHz.
size_t BestDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, size_t maxDelay);
double SegmentalSnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, size_t delay,
                      double activeRms = 100);
double LogSpectralDistanceDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                             size_t delay, double activeRms = 100);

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
