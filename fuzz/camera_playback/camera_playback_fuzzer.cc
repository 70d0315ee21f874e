// The first line of the input is a file name as found in a recording
// directory; the rest is a recording file, played from an offset by the
// AVI reader on a fake clock. Names must parse to in-range numbers or be
// refused; playback must never crash, read out of bounds, spin or hand out
// a fragment outside its image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/fake_clock.h"
#include "base/logging.h"
#include "engine/video_codec_interface.h"
#include "sdk/media/avi_reader.h"
#include "sdk/media/video_file_index.h"

namespace {

class Sink : public tavrin::webrtc::EncodedImageCallback, public tavrin::FileReaderObserver {
 public:
  int32_t Encoded(tavrin::webrtc::EncodedImage& image, const tavrin::webrtc::CodecSpecificInfo*,
                  const tavrin::webrtc::RTPFragmentationHeader* f) override {
    if (image._length > image._size) __builtin_trap();
    for (uint16_t i = 0; i < f->fragmentationVectorSize; ++i) {
      if (f->fragmentationOffset[i] + f->fragmentationLength[i] > image._length) __builtin_trap();
    }
    return 0;
  }
  void OnReadEOF(const std::string&) override {}
  void OnReadTime(int) override {}
  void OnReadFileError(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp");
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string name = text.substr(0, newline == std::string::npos ? text.size() : newline);
  int32_t start = -1, seconds = -1;
  if (tavrin::VideoFileIndex::ParseName(dir + "/" + name, &start, &seconds) && (start < 0 || seconds <= 0)) {
    __builtin_trap();
  }
  if (newline == std::string::npos) return 0;

  const std::string path = dir + "/camera_playback_" + std::to_string(getpid()) + "_1000-10.avi";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + newline + 1, 1, size - newline - 1, f);
  fclose(f);
  {
    tavrin::rtc::ScopedFakeClock clock;
    Sink sink;
    tavrin::AviReader reader;
    reader.SetCallback(&sink);
    reader.SetObserver(&sink);
    reader.SetVideoParams(64, 64, 10);
    reader.OpenFile(path, static_cast<int>(name.size() % 3), 10);
    tavrin::rtc::RunUntilIdle();
    clock.AdvanceMs(2000);
    reader.Stop();
  }
  unlink(path.c_str());
  return 0;
}
