// recovery_fuzz_body.h: what sorv_recovery does with one card image: mount,
// check, recover when mount asks for it, mount again, check, list and read,
// record; and whether the results agree with each other.
// Shared by the fuzz target and the regression test that replays its seeds
// and the crashes it found.
#ifndef SORV_SRC_RECOVERY_FUZZ_BODY_H_
#define SORV_SRC_RECOVERY_FUZZ_BODY_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "card_patches.h"
#include "card_walker.h"
#include "dev_backend.h"
#include "device.h"
#include "sorv.h"

namespace tavrin {

// Sixteen clusters of 745 sectors: room for a writer to record and recycle.
inline constexpr size_t kRecoveryCardBytes = size_t{16} * 745 * 512;

inline void ListAndRead() {
  int lh;
  uint8_t item[128];
  if (SorvListSearchOpen(&lh, 0, 0, 0) == 0) {
    std::vector<uint32_t> months;
    for (int n = 0; n < 16 && SorvListSearchNext(lh, item) == 0; ++n)
      months.push_back(uint32_t{item[8]} | uint32_t{item[9]} << 8 | uint32_t{item[10]} << 16 |
                       uint32_t{item[11]} << 24);
    SorvListSearchClose(lh);
    for (uint32_t t : months) {
      if (SorvListSearchOpen(&lh, 1, t, 0) != 0) continue;
      std::vector<uint32_t> hours;
      for (int n = 0; n < 16 && SorvListSearchNext(lh, item) == 0; ++n)
        hours.push_back(uint32_t{item[4]} | uint32_t{item[5]} << 8 | uint32_t{item[6]} << 16 |
                        uint32_t{item[7]} << 24);
      SorvListSearchClose(lh);
      for (uint32_t s : hours) {
        if (SorvListSearchOpen(&lh, 2, t, s) != 0) continue;
        for (int n = 0; n < 16 && SorvListSearchNext(lh, item) == 0; ++n) {
        }
        SorvListSearchClose(lh);
      }
    }
  }
  SorvSearchCond_t cond{};
  cond.scChanMask = 0xFFFF;
  cond.scTimeRange = {0, ~0ull >> 1};
  cond.scDataAttr = 0x8000001F;
  cond.scDataType = 0;
  std::vector<uint8_t> buf;
  // Each channel without a data cache, and with room for runs of clusters
  // read at once, its frames also viewed in place.
  for (int pass = 0; pass < 8; ++pass) {
    const int chan = pass / 2;
    const uint32_t dataLen = pass % 2 == 0 ? 0 : 4u << 20;
    cond.scChanMask = 1u << chan;
    int h;
    if (SorvOperateOpen(&h, &cond, dataLen, 16) != 0) continue;
    SorvFrameHead_t head;
    volatile uint8_t touched = 0;  // a view's first and last bytes are read
    for (int n = 0; n < 64 && SorvOperateReadHeadNext(h, 0, &head) == 0; ++n) {
      buf.resize(head.Len < 65536 ? head.Len : 65536);
      SorvOperateReadData(h, buf.data(), static_cast<uint32_t>(buf.size()), 0);
      const uint8_t* view = nullptr;
      if (dataLen != 0 && head.Len > 0 && SorvOperateReadDataView(h, &view, head.Len, 0) == 0)
        touched = static_cast<uint8_t>(view[0] ^ view[head.Len - 1]);
    }
    (void)touched;
    SorvSegmentInfo_t si;
    for (int n = 0; n < 16 && SorvOperateSearchPrev(h, &si) == 0; ++n) {
    }
    SorvOperateClose(h);
  }
}

// Records a few frames on a mounted card and stops; false when a card the
// walk found consistent then does not mount with 0, or when the walk of its
// bytes finds a cluster on two chains or a chain through a free cluster
// (recording on a sound card left it unsound).
inline bool RecordAndRemount(const SorvConfig_t& cfg, const std::vector<uint8_t>& bytes) {
  const WalkResult before = WalkCard(bytes);
  uint32_t h;
  if (SorvWriteStart(&h, 3, 16, 0, nullptr, 0) != 0) return true;
  static std::vector<uint8_t> payload(150000, 0xA5);
  const SorvTime_t t0 = 1900000000ull * 1000000ull;  // past any time a seed holds
  for (int n = 0; n < 6; ++n) {
    SorvFrameHead_t head{t0 + static_cast<uint64_t>(n) * 1000000ull, 150000, 1, 1, {}};
    if (SorvWrite(h, &head, payload.data(), nullptr, 0, 0) != 0) break;
  }
  if (SorvWriteStop(h) != 0) return true;  // a refused close is reported, not hidden
  SorvConfig_t again = cfg;
  const int remount = SorvInitialize(&again);
  // Only a card walked whole and found consistent before recording is
  // judged: a walk cut short may have missed a crossing the card already
  // had, and on a card already at fault (a chain's tail or a descriptor
  // broken, which mounting does not look at) the writer may leave a
  // cluster that the next mount sends to recovery.
  if (!before.ok || !before.fault.empty()) return true;
  if (remount != 0) return false;
  const WalkResult after = WalkCard(bytes);
  if (after.crossed) {
    std::fprintf(stderr, "recording left crossed chains: %s\n", after.fault.c_str());
    return false;
  }
  return true;
}

// Mount, check, recover when asked, mount again, check, list and read, then
// record. False when a result contradicts another: recovery reported 0 yet
// the card still needs it, or recording on a card that mounted with 0 left
// one that does not mount with 0 or whose chains cross.
inline bool RecoveryFuzzOne(const uint8_t* data, size_t size) {
  static bool once = [] {
    SorvDebugLevel(0);
    SorvAppointDevNO(0);
    return true;
  }();
  (void)once;
  static auto image = std::make_shared<MemImage>();
  ApplyCardPatches(data, size, &image->bytes, kRecoveryCardBytes);
  SorvDevSetOpener([](int drive) -> std::unique_ptr<DevBackend> {
    if (drive != 0) return nullptr;
    return std::make_unique<MemoryBackend>(image);
  });
  bool sound = true;
  SorvConfig_t cfg{};
  int ret = SorvInitialize(&cfg);
  if (ret == 0 || ret == SORV_ERR_IMPROPER_SHUTDOWN) SorvCheck();
  if (ret == SORV_ERR_IMPROPER_SHUTDOWN) {
    const int recovered = SorvRetrieval(0);
    ret = SorvInitialize(&cfg);
    if (recovered == 0 && ret == SORV_ERR_IMPROPER_SHUTDOWN) sound = false;
    if (ret == 0 || ret == SORV_ERR_IMPROPER_SHUTDOWN) SorvCheck();
  }
  if (ret == 0) {
    ListAndRead();
    if (!RecordAndRemount(cfg, image->bytes)) sound = false;
  }
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  return sound;
}

}  // namespace tavrin

#endif  // SORV_SRC_RECOVERY_FUZZ_BODY_H_
