// sorv_mount_fuzzer.cc: mounts a mutated card image held in memory and walks
// everything mount leads to: months, hours, segments, data clusters, frame
// entries and payload ranges, and the role of every cluster.
#include <cstdint>
#include <memory>
#include <vector>

#include "cat.h"
#include "card_patches.h"
#include "dcluster.h"
#include "dev_backend.h"
#include "device.h"
#include "disk_format.h"
#include "icluster.h"
#include "sorv.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {
namespace {

// Follows the data-cluster chain. The caps of 16 clusters, 64 frames and 4096 bytes bound the work
// when chains or counts are corrupt. The walk stops at a bad magic, a failed read or a negative
// next.
void WalkSegment(const SorvSIE_t& sie) {
  SorvWork_t* wk = SorvWorkGet();
  uint32_t d = sie.sieDCTFCluster;
  std::vector<uint8_t> payload;
  for (int n = 0; SorvIsCluster(wk, d) && n < 16; ++n) {
    SorvDCD_t dcd;
    if (!SorvDCDRead(d, &dcd) || dcd.dcdMagic != kDcdMagic) break;
    const uint32_t frames = std::min<uint32_t>(dcd.dcdFrameCount, 64);
    for (uint32_t k = 0; k < frames; ++k) {
      SorvFIE_t fie;
      if (!SorvFIERead(d, k, &fie)) break;
      const uint32_t len = std::min<uint32_t>(fie.fieFrameHead.Len, 4096);
      payload.resize(len);
      SorvDataRead(d, fie.fieOffset, payload.data(), len);  // refused when outside the cluster
    }
    const int64_t next = SorvDClusterNext(d);
    if (next < 0) break;
    d = static_cast<uint32_t>(next);
  }
  SorvDClusterLast(sie.sieDCTFCluster);
}

// Follows at most 8 index clusters through SorvCAENextGet. A segment is walked only if it reads,
// its magic matches and its flag equals the index cluster's flag.
void WalkHour(const SorvHourPos& pos) {
  SorvWork_t* wk = SorvWorkGet();
  uint32_t i = pos.tie.tieICTFCluster;
  for (int n = 0; SorvIsCluster(wk, i) && n < 8; ++n) {
    SorvICD_t icd;
    if (!SorvICDRead(i, &icd) || icd.icdMagic != kIcdMagic) break;
    const uint32_t count = std::min<uint32_t>(icd.icdSIECount, 64);
    for (uint32_t j = 0; j < count; ++j) {
      SorvSIE_t sie;
      if (SorvSIERead(i, j, &sie) && sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag) WalkSegment(sie);
    }
    const int64_t next = SorvCAENextGet(i);
    if (next < 0) break;
    i = static_cast<uint32_t>(next);
  }
}

void Walk() {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk || wk->wkClusterCount == 0) return;
  for (int dir = 0; dir < 2; ++dir) {
    SorvHourPos pos;
    // Direction 0 searches down from 0x7FFFFFFF*1000000, and direction 1 searches up from 0. Each
    // direction steps at most 32 hours.
    const SorvTime_t from = dir == 1 ? 0 : 0x7FFFFFFFull * 1000000;
    if (!SorvTIEFind(from, dir, &pos)) continue;
    for (int n = 0; n < 32; ++n) {
      WalkHour(pos);
      if (!SorvTIEStep(&pos, dir)) break;
    }
  }
  const int64_t last = SorvTClusterLast();
  SorvTime_t first;
  // The first time is read only when a last time cluster exists.
  if (last > 0) SorvTClusterFirstTime(static_cast<uint32_t>(last), &first);
  for (uint32_t c = 0; c < wk->wkClusterCount && c < 64; ++c) SorvClusterKind(c);
}

}  // namespace
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  static bool once = [] {
    SorvDebugLevel(0);
    SorvAppointDevNO(0);
    return true;
  }();
  (void)once;
  // A static image that each run patches in place. The opener serves only drive 0.
  static auto image = std::make_shared<MemImage>();
  ApplyCardPatches(data, size, &image->bytes);
  SorvDevSetOpener([](int drive) -> std::unique_ptr<DevBackend> {
    if (drive != 0) return nullptr;
    return std::make_unique<MemoryBackend>(image);
  });
  SorvConfig_t cfg{};
  const int ret = SorvInitialize(&cfg);
  // An improper shutdown still counts as mounted, so the open-segment seed gets walked. The size
  // queries and the shutdown run even when the mount fails.
  if (ret == 0 || ret == SORV_ERR_IMPROPER_SHUTDOWN) Walk();
  SorvFullSize();
  SorvFreeSize();
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return 0;
}
