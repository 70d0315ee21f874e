// open_segments.cc: the search for segments left open by a cut.
#include "open_segments.h"

#include <algorithm>

#include "cat.h"
#include "disk_format.h"
#include "icluster.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kTypes = kDataTypePicture + 1;  // stream and picture segments

void Add(std::vector<SorvOpenSeg>* out, uint32_t i, uint32_t j) {
  for (const SorvOpenSeg& s : *out)
    if (s.i == i && s.j == j) return;
  out->push_back({i, j});
}

// The index clusters of an hour in chain order (bounded by the card).
std::vector<uint32_t> HourChain(SorvWork_t* wk, uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t i = first; SorvIsCluster(wk, i) && chain.size() < wk->wkClusterCount;) {
    chain.push_back(i);
    const int64_t n = SorvCAENextGet(i);
    if (n < 0) break;
    i = static_cast<uint32_t>(n);
  }
  return chain;
}

}  // namespace

bool SorvOpenSegmentsFind(const SorvHourPos& last, uint32_t lastI, std::vector<SorvOpenSeg>* out) {
  SorvWork_t* wk = SorvWorkGet();
  if (!wk) return false;
  SorvICD_t icd;
  if (!SorvICDRead(lastI, &icd)) return false;
  const uint32_t count = std::min(icd.icdSIECount, SorvSIESlots());
  for (uint32_t j = count > kLastSlotsLooked ? count - kLastSlotsLooked : 0; j < count; ++j) {
    SorvSIE_t sie;
    if (!SorvSIERead(lastI, j, &sie)) return false;
    if (sie.sieMagic == kSieMagic && sie.sieFlag == icd.icdFlag && sie.sieOverFlag == 0) Add(out, lastI, j);
  }

  // Newest segment per channel and data type, hour by hour backwards; an
  // hour holds at least one index cluster, so the walk ends within the card.
  bool seen[kChannels * kTypes] = {};
  uint32_t left = kChannels * kTypes;
  SorvHourPos pos = last;
  for (uint32_t hours = 0; left > 0 && hours <= wk->wkClusterCount; ++hours) {
    const std::vector<uint32_t> chain = HourChain(wk, pos.tie.tieICTFCluster);
    for (auto it = chain.rbegin(); it != chain.rend() && left > 0; ++it) {
      SorvICD_t d;
      if (!SorvICDRead(*it, &d)) return false;
      if (d.icdMagic != kIcdMagic) continue;
      for (uint32_t j = std::min(d.icdSIECount, SorvSIESlots()); j-- > 0 && left > 0;) {
        SorvSIE_t sie;
        if (!SorvSIERead(*it, j, &sie)) return false;
        if (sie.sieMagic != kSieMagic || sie.sieFlag != d.icdFlag) continue;
        if (sie.sieChanID >= kChannels || sie.sieDataType >= kTypes) continue;
        const uint32_t key = sie.sieChanID * kTypes + sie.sieDataType;
        if (seen[key]) continue;
        seen[key] = true;
        --left;
        if (sie.sieOverFlag == 0) Add(out, *it, j);
      }
    }
    if (!SorvTIEStep(&pos, 0)) break;
  }
  return true;
}

}  // namespace tavrin
