// Test support: finished recordings of the test pattern, written by the AVI
// writer the camera role records with and named as it names them
// ("<start unix>-<seconds>.avi"), on a fake wall clock so a recording of
// any day takes only the time to encode it. Each picture carries its Unix
// second as the burned-in counter and its milliseconds since `start` as the
// burned-in time, so a played picture tells which second of which recording
// it is.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::testing {

struct TestPatternRecording {
  int64_t start = 0;  // Unix seconds
  int seconds = 0;
  int fps = 5;
  int width = 512;    // at least CaptureTestPattern::kMinWidth, so the blocks read back
  int height = 288;
};

// Writes `r` into `dir`; false when encoding or writing fails.
bool WriteTestPatternRecording(const std::string& dir, const TestPatternRecording& r);

// The file name the recording gets.
std::string TestPatternRecordingName(const TestPatternRecording& r);

}  // namespace tavrin::testing
