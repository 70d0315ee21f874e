// Opens arbitrary bytes as an AVI file and reads its video chunks, with and
// without looping and with a buffer smaller than some chunks: nothing may
// crash, read out of bounds or spin.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "sdk/media/avi_file.h"

namespace {

std::string TempPath() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/avi_file_fuzzer_" + std::to_string(getpid()) +
         ".avi";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    return TempPath();
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  std::vector<uint8_t> buffer(1024);
  for (bool loop : {false, true}) {
    tavrin::AviFile file;
    if (file.Open(tavrin::AviFile::AVI_VIDEO, path.c_str(), loop) != 0) continue;
    for (int i = 0; i < 64; ++i) {
      int32_t length = static_cast<int32_t>(i % 3 == 2 ? 16 : buffer.size());
      if (file.ReadVideo(buffer.data(), length) != 0 && !loop) break;
      if (length < 0 || static_cast<size_t>(length) > buffer.size()) __builtin_trap();
    }
    file.Close();
  }
  unlink(path.c_str());
  return 0;
}
