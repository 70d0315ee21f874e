// make_seeds.cc: writes the seed cards of sorv_recovery, made by the writer
// on the target's sixteen-cluster card: recordings closed, cut while recording, and cut while
// recycling a full card. Run:
//   sorv_recovery_make_seeds fuzz/sorv_recovery/corpus
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "card_patches.h"
#include "recovery_fuzz_body.h"
#include "dev_backend.h"
#include "device.h"
#include "sorv.h"

using namespace tavrin;

namespace {

// Records a channel and pictures, the hour changing every few frames so a
// full card recycles; writes past cutAfter never land.
std::vector<uint8_t> Record(int frames, size_t cutAfter) {
  auto image = std::make_shared<MemImage>();
  image->bytes.assign(kRecoveryCardBytes, 0);
  auto log = std::make_shared<WriteLog>();
  SorvDevSetOpener([image, log](int) -> std::unique_ptr<DevBackend> {
    return std::make_unique<RecordingBackend>(std::make_unique<MemoryBackend>(image), log);
  });
  SorvAppointDevNO(0);
  SorvConfig_t cfg{};
  cfg.cfgAutoRecycle = 1;
  SorvInitialize(&cfg);
  SorvFormat(1, 512, 745, 0);
  {
    std::lock_guard<std::mutex> g(log->lock);
    log->writes = 0;
    log->cutAfter = cutAfter;
  }
  uint32_t h;
  SorvWriteStart(&h, 0, 16, 0, nullptr, 0);
  SorvTime_t t = 1769903910ull * 1000000;  // 2026-01-31 23:58:30 UTC
  std::vector<uint8_t> data(40000);
  for (int n = 0; n < frames; ++n) {
    data[0] = static_cast<uint8_t>(n + 1);  // payloads mostly zero keep the seeds small
    SorvFrameHead_t head{t, 3000u + static_cast<uint32_t>(n % 7) * 4000u, 1, static_cast<uint8_t>(n % 5 ? 2 : 1), {}};
    const int r = SorvWrite(0, &head, data.data(), nullptr, 0, 0);
    if (r != 0 && cutAfter == SIZE_MAX) std::fprintf(stderr, "frame %d: SorvWrite %d\n", n, r);
    if (n % 4 == 2) {
      SorvFrameHead_t pic{t + 500, 5000, 0x400, 8, {}};
      SorvWritePic(5, &pic, data.data());
    }
    t += n % 5 == 4 ? 1800'000'000ull : 1'000'000ull;
  }
  if (cutAfter == SIZE_MAX) SorvWriteStop(0);
  SorvShutdown(2);  // the drive goes as in a power cut
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return image->bytes;
}

bool Save(const std::string& dir, const char* name, const std::vector<uint8_t>& card) {
  const std::vector<uint8_t> patches = MakeCardPatches(card);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(patches.data(), 1, patches.size(), f) == patches.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-dir\n", argv[0]);
    return 2;
  }
  SorvDebugLevel(0);
  const std::string dir = argv[1];
  bool ok = Save(dir, "writer_closed_card", Record(60, SIZE_MAX));
  ok = Save(dir, "writer_cut_recording", Record(60, 140)) && ok;
  ok = Save(dir, "writer_cut_recycling", Record(200, 400)) && ok;
  return ok ? 0 : 1;
}
