// tavrin_write_recordings: fills a camera's records folder with finished
// recordings of the test pattern before tavrin_camera starts on it, so the
// demo's History window has days and ranges to show from the first minute.
//   tavrin_write_recordings DIR START:SECONDS [START:SECONDS ...]
// START is a Unix time in seconds.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/media/test_pattern_recording.h"

namespace {

bool ParseRange(const std::string& text, tavrin::testing::TestPatternRecording* r) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  r->start = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + colon || r->start <= 0) return false;
  const long seconds = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || seconds <= 0 || seconds > 3600) return false;
  r->seconds = static_cast<int>(seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavrin_write_recordings DIR START:SECONDS [START:SECONDS ...]\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    tavrin::testing::TestPatternRecording r;
    if (!ParseRange(argv[i], &r)) {
      std::fprintf(stderr, "not START:SECONDS (1 to 3600 seconds): %s\n", argv[i]);
      return 2;
    }
    if (!tavrin::testing::WriteTestPatternRecording(argv[1], r)) {
      std::fprintf(stderr, "cannot write %s into %s\n", tavrin::testing::TestPatternRecordingName(r).c_str(), argv[1]);
      return 1;
    }
    std::printf("wrote %s\n", tavrin::testing::TestPatternRecordingName(r).c_str());
  }
  return 0;
}
