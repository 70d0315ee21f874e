// Arbitrary bytes under a working recording's name, finished, removed or
// kept: nothing may crash, read or write out of bounds, or leave more than
// one file behind, and a file kept is left byte for byte as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/logging.h"
#include "sdk/media/avi_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/avi_recovery_fuzzer_" + std::to_string(getpid());
  }();
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  FILE* f = fopen((dir + "/1700000000").c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const tavrin::LeftoverRecordings result = tavrin::FinishLeftoverRecordings(dir);
  size_t files = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error))
    ++files;
  if (result.finished + result.removed + result.kept != 1 || files != (result.removed ? 0u : 1u)) __builtin_trap();
  if (result.kept == 1) {
    std::string kept(size + 1, '\0');
    FILE* in = fopen((dir + "/1700000000").c_str(), "rb");
    if (!in) __builtin_trap();
    const size_t read = fread(kept.data(), 1, kept.size(), in);
    fclose(in);
    if (read != size || (size > 0 && memcmp(kept.data(), data, size) != 0)) __builtin_trap();
  }
  std::filesystem::remove_all(dir, error);
  return 0;
}
