// Arbitrary bytes under a working recording's name, finished, removed or
// kept: nothing may crash, read or write out of bounds, or leave more than
// one file behind, and a file kept is left byte for byte as it was. A file
// finished keeps every whole chunk the walk found in the input, where it
// was and as it was, with the damaged bytes between them, and its index
// lists those chunks; finished again under its working name, it comes out
// the same, under the same name.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/logging.h"
#include "sdk/media/avi_bytes.h"
#include "sdk/media/avi_chunk_walk.h"
#include "sdk/media/avi_header_block.h"
#include "sdk/media/avi_recovery.h"

namespace {

using tavrin::AviChunkWalk;

struct WalkedChunk {
  uint32_t id;
  uint64_t at;
  uint32_t size;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* in = fopen(path.c_str(), "rb");
  Check(in != nullptr);
  uint8_t block[65536];
  for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;) bytes.insert(bytes.end(), block, block + n);
  fclose(in);
  return bytes;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(size == 0 || fwrite(data, 1, size, f) == size);
  fclose(f);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error))
    names.push_back(it->path().filename().string());
  return names;
}

bool SameBytes(const std::vector<uint8_t>& a, const uint8_t* b, uint64_t from, uint64_t to) {
  return to <= a.size() && memcmp(a.data() + from, b + from, to - from) == 0;
}

// What the recovery's walk finds in the file at `path`; false when its
// headers are not a recording's.
bool Walk(const std::string& path, const uint8_t* data, size_t size, std::vector<WalkedChunk>* chunks,
          AviChunkWalk* walk) {
  tavrin::AviHeaderBlock headers;
  if (size < tavrin::kAviDataOffset || !tavrin::ParseAviHeaderBlock(data, &headers)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  const bool walked = tavrin::WalkAviChunks(
      fd, size, headers, [chunks](uint32_t id, uint64_t at, uint32_t n) { chunks->push_back({id, at, n}); }, walk);
  close(fd);
  Check(walked);
  return true;
}

void CheckFinished(const uint8_t* data, const std::vector<uint8_t>& out, const std::vector<WalkedChunk>& chunks,
                   const AviChunkWalk& walk) {
  Check(walk.endedAt != AviChunkWalk::End::kUnsure && walk.video > 0);
  for (const WalkedChunk& c : chunks) Check(SameBytes(out, data, c.at, c.at + 8 + c.size));
  for (const tavrin::AviDamagedStretch& d : walk.damaged) {
    Check(d.to - d.from >= 8 && SameBytes(out, data, d.from + 8, d.to));
    Check(memcmp(out.data() + d.from, "JUNK", 4) == 0 && tavrin::AviGet32(out.data() + d.from + 4) == d.to - d.from - 8);
  }
  const uint64_t index = walk.end;
  Check(out.size() == index + 8 + 16 * chunks.size());
  Check(memcmp(out.data() + index, "idx1", 4) == 0);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint8_t* e = out.data() + index + 8 + 16 * i;
    Check(tavrin::AviGet32(e) == chunks[i].id && tavrin::AviGet32(e + 4) == 0 &&
          tavrin::AviGet32(e + 8) == chunks[i].at - (tavrin::kAviMoviListOffset + 8) &&
          tavrin::AviGet32(e + 12) == chunks[i].size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    tavrin::LogMessage::LogToDebug(tavrin::LS_NONE);
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/avi_recovery_fuzzer_" + std::to_string(getpid());
  }();
  const std::string working = dir + "/1700000000";
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  WriteFile(working, data, size);
  std::vector<WalkedChunk> chunks;
  AviChunkWalk walk;
  const bool recording = Walk(working, data, size, &chunks, &walk);

  const tavrin::LeftoverRecordings result = tavrin::FinishLeftoverRecordings(dir);
  const std::vector<std::string> files = FilesIn(dir);
  Check(result.finished + result.removed + result.kept == 1 && files.size() == (result.removed ? 0u : 1u));
  if (result.kept == 1) {
    Check(files[0] == "1700000000");
    const std::vector<uint8_t> kept = ReadFile(working);
    Check(kept.size() == size && SameBytes(kept, data, 0, size));
  }
  // Only a file with no picture, read to its end, may go.
  if (result.removed == 1 && recording) {
    Check(walk.video == 0 && walk.damaged.empty() && walk.endedAt == AviChunkWalk::End::kFileEnd);
  }
  if (result.finished == 1) {
    Check(recording);
    const std::vector<uint8_t> finished = ReadFile(dir + "/" + files[0]);
    CheckFinished(data, finished, chunks, walk);
    std::filesystem::rename(dir + "/" + files[0], working, error);
    Check(!error);
    const tavrin::LeftoverRecordings again = tavrin::FinishLeftoverRecordings(dir);
    Check(again.finished == 1 && FilesIn(dir) == files);
    Check(ReadFile(dir + "/" + files[0]) == finished);
  }
  std::filesystem::remove_all(dir, error);
  return 0;
}
