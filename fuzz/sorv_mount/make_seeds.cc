// make_seeds.cc: writes the seed cards of sorv_mount: a fresh card, a card
// with recordings, and one whose last segment was left open. Run:
//   sorv_mount_make_seeds fuzz/sorv_mount/corpus
#include <cstdio>
#include <memory>
#include <string>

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

using namespace tavrin;

namespace {

// Starts a zeroed image of kFuzzCardBytes, formats it and returns it. The opener lambda holds its
// own shared_ptr to the image, so every backend it makes keeps the image alive. Each call replaces
// the opener, so the Record and Save calls that follow act on the newest card.
std::shared_ptr<MemImage> FreshCard() {
  auto image = std::make_shared<MemImage>();
  image->bytes.assign(kFuzzCardBytes, 0);
  SorvDevSetOpener([image](int) -> std::unique_ptr<DevBackend> { return std::make_unique<MemoryBackend>(image); });
  SorvAppointDevNO(0);
  SorvConfig_t cfg{};
  SorvInitialize(&cfg);
  SorvFormat(1, 512, 745, 0);
  return image;
}

// One month, one hour, two segments; the second one open when asked.
void Record(bool leaveOpen) {
  // Builds the structures directly with the low-level writers, not through a write session. Only
  // segment 0 gets the data cluster d; segment 1 points at cluster 0 and holds no frames.
  SorvWork_t* wk = SorvWorkGet();
  const uint32_t t = wk->wkTCTFCluster;
  const SorvTime_t start = 1459465200ull * 1000000;  // 2016-03-31 23:00 UTC
  SorvTCD_t tcd;
  SorvTCDInit(t, start, 743, &tcd);
  uint32_t i = static_cast<uint32_t>(SorvIClusterAlloc(0, true));
  SorvICD_t icd;
  SorvICDInit(i, &icd);
  // The hour entry at index 743 points at index cluster i and copies the time cluster's flag.
  SorvTIEWrite(t, 743, SorvTIE_t{kTieMagic, tcd.tcdFlag, i, {}});
  const uint32_t d = static_cast<uint32_t>(SorvDClusterAlloc(0, true));
  for (int seg = 0; seg < 2; ++seg) {
    const int64_t slot = SorvSIEAlloc(&i, &icd);
    SorvSIE_t sie{};
    sie.sieMagic = kSieMagic;
    // The mount fuzzer walks a segment only when its flag equals the index cluster's flag, so this
    // copy is what keeps both segments reachable.
    sie.sieFlag = icd.icdFlag;
    sie.sieDataAttr = 1;
    sie.sieOverFlag = leaveOpen && seg == 1 ? 0 : 1;
    sie.sieDCTFCluster = seg == 0 ? d : 0;
    // Segment 0 covers [start, start+2000] and segment 1 covers [start+60000000, start+60002000].
    sie.sieTimeRange = {start + seg * 60000000ull, start + seg * 60000000ull + 2000};
    SorvDCD_t dcd{};
    if (seg == 0) {
      dcd.dcdMagic = kDcdMagic;
      dcd.dcdDataAttr = 1;
      dcd.dcdOverFlag = 1;
      dcd.dcdTimeRange = sie.sieTimeRange;
      dcd.dcdCAE[0] = kCaeDctHead;
      dcd.dcdCAE[1] = kCaeDctTail;
      // Three 40-byte frames at offsets 0, 40 and 80. Their bytes run 1..40, 41..80 and 81..120,
      // so no frame is all zero. The loop leaves dcdFrameCount at 3, and dcdDataSize and
      // sieDataSize at 120.
      for (uint32_t k = 0; k < 3; ++k) {
        uint8_t payload[40];
        for (uint32_t b = 0; b < sizeof payload; ++b) payload[b] = static_cast<uint8_t>(k * 40 + b + 1);
        SorvFIE_t fie{};
        fie.fieFrameHead.PTS = start + k * 1000;
        fie.fieFrameHead.Len = sizeof payload;
        fie.fieFrameHead.Attr = 1;
        fie.fieFrameHead.Type = k == 0 ? 1 : 2;
        fie.fieOffset = k * sizeof payload;
        SorvDataWrite(d, fie.fieOffset, payload, sizeof payload);
        SorvFIEWrite(d, k, fie);
        dcd.dcdFrameCount++;
        dcd.dcdDataSize += sizeof payload;
        sie.sieDataSize += sizeof payload;
      }
      // Written after the loop so the descriptor holds the final counts.
      SorvDCDWrite(d, dcd);
    }
    SorvSIEWrite(i, static_cast<uint32_t>(slot), sie);
  }
}

// MakeCardPatches stores the image as patches, which ApplyCardPatches turns back into a card in
// the mount fuzzer. The function returns false if the open, the write or the close fails.
bool Save(const std::string& dir, const char* name, const std::shared_ptr<MemImage>& image) {
  SorvShutdown(0);  // flushes the table into the image
  const std::vector<uint8_t> patches = MakeCardPatches(image->bytes);
  FILE* f = fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(patches.data(), 1, patches.size(), f) == patches.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  SorvDebugLevel(0);
  const std::string dir = argv[1];
  bool ok = true;
  auto fresh = FreshCard();
  // Save runs before the && test, so all three seeds are written even after one fails; the failure
  // still ends in exit code 1.
  ok = Save(dir, "fresh_card", fresh) && ok;
  auto recorded = FreshCard();
  Record(false);
  ok = Save(dir, "recorded_card", recorded) && ok;
  auto open = FreshCard();
  Record(true);
  ok = Save(dir, "open_segment_card", open) && ok;
  // Dropping the opener releases the last card's image.
  SorvDevSetOpener(nullptr);
  return ok ? 0 : 1;
}
