// card_builder.cc: recordings laid onto test cards, and log capture.
#include "card_builder.h"

#include <gtest/gtest.h>

#include "cat.h"
#include "dcluster.h"
#include "desc_links.h"
#include "disk_format.h"
#include "icluster.h"
#include "sorv_log.h"
#include "tcluster.h"
#include "work.h"

namespace tavrin {

// Counts days from civil dates with years starting in March, so a leap day falls at a year's end.
// For 1970-01-01 the trace is y=1969, era=4, yoe=369, doy=306 and doe=135080, so days=0 and the
// result is 0 us.
SorvTime_t UtcUs(int year, int month, int day, int hour, int minute, int second) {
  // Days from civil (proleptic Gregorian).
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // March maps to 0 and February to 11, and (153*m+2)/5 gives each month's start offset from March
  // 1. For example, April (m=1) gives 31.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  return static_cast<SorvTime_t>(((days * 24 + hour) * 60 + minute) * 60 + second) * 1000000ull;
}

// The byte depends only on the PTS and the offset, so a test can recompute any byte. For example,
// pts=40000 and k=2 give 40+62=102; larger sums keep only their low 8 bits.
uint8_t PayloadByte(SorvTime_t pts, uint32_t k) { return static_cast<uint8_t>(pts / 1000 + k * 31); }

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A failure marks the test failed, and the remaining steps still run.
BuiltSegment CardBuilder::Open(uint8_t chan, SorvTime_t start, uint8_t dataType, uint32_t attr) {
  SorvWork_t* wk = SorvWorkGet();
  BuiltSegment seg;
  SorvSlot s{};
  // s supplies the year, month and slot that the month descriptor and its TIE table are keyed by.
  EXPECT_TRUE(SorvTimeToSlot(start, &s));
  // Month: the last one when it matches, the empty head, or a new one.
  int64_t last = SorvTClusterLast();
  EXPECT_GE(last, 0);
  uint32_t t = static_cast<uint32_t>(last);
  SorvTCD_t tcd;
  EXPECT_TRUE(SorvTCDRead(t, &tcd));
  bool newHour = false;
  // The last month cluster has no descriptor magic, so it is the empty head and is initialised in
  // place.
  if (tcd.tcdMagic != kTcdMagic) {
    EXPECT_TRUE(SorvTCDInit(t, start, s.slot, &tcd));
    newHour = true;
  } else if (tcd.tcdYear != s.year || tcd.tcdMonth != s.month) {
    // The new month cluster is chained after t and the table is flushed. t's descriptor link is
    // then synced before t moves to the new cluster.
    const int64_t n = SorvTClusterAlloc(t, true);
    EXPECT_GT(n, 0);
    EXPECT_TRUE(SorvTCDLinkSync(t));
    t = static_cast<uint32_t>(n);
    EXPECT_TRUE(SorvTCDInit(t, start, s.slot, &tcd));
    newHour = true;
  } else if (s.slot != tcd.tcdTIERange[1]) {
    newHour = true;
  }
  SorvTIE_t tie{};
  if (newHour) {
    // The hour gets a fresh index chain with no predecessor, referenced by the TIE in s.slot.
    // Updating the range end makes a later Open in this slot take the else branch.
    const int64_t i = SorvIClusterAlloc(0, true);
    EXPECT_GT(i, 0);
    SorvICD_t icd;
    EXPECT_TRUE(SorvICDInit(static_cast<uint32_t>(i), &icd));
    tie = SorvTIE_t{kTieMagic, tcd.tcdFlag, static_cast<uint32_t>(i), {}};
    EXPECT_TRUE(SorvTIEWrite(t, s.slot, tie));
    tcd.tcdTIERange[1] = s.slot;
    EXPECT_TRUE(SorvTCDWrite(t, tcd));
  } else {
    EXPECT_TRUE(SorvTIERead(t, s.slot, &tie));
  }
  // New segment entries go into the last index cluster of the hour's chain. SorvSIEAlloc takes i
  // by pointer, so seg.i is read after the call.
  uint32_t i = static_cast<uint32_t>(SorvChainLast(tie.tieICTFCluster));
  SorvICD_t icd;
  EXPECT_TRUE(SorvICDRead(i, &icd));
  const int64_t j = SorvSIEAlloc(&i, &icd);
  EXPECT_GE(j, 0);
  seg.t = t;
  seg.slot = s.slot;
  seg.i = i;
  seg.j = static_cast<uint32_t>(j);
  // Each segment starts its own data chain, and the SIE carries its first cluster.
  const int64_t d = SorvDClusterAlloc(0, true);
  EXPECT_GT(d, 0);
  SorvSIE_t& sie = seg.sie;
  sie.sieMagic = kSieMagic;
  sie.sieFlag = icd.icdFlag;
  sie.sieChanID = chan;
  sie.sieDataType = dataType;
  sie.sieDataAttr = attr;
  sie.sieDCTFCluster = static_cast<uint32_t>(d);
  sie.sieTimeRange = {start, start};
  EXPECT_TRUE(SorvSIEWrite(seg.i, seg.j, sie));
  seg.clusters.push_back(static_cast<uint32_t>(d));
  SorvDCD_t& dcd = seg.dcd;
  dcd = SorvDCD_t{};
  dcd.dcdMagic = kDcdMagic;
  dcd.dcdChanID = chan;
  dcd.dcdDataType = dataType;
  // stamp tags this descriptor and, through fieReserved[0], every frame written into the cluster.
  dcd.dcdReserved = stamp;
  dcd.dcdDataAttr = attr;
  dcd.dcdTimeRange = {start, start};
  dcd.dcdCAE[0] = kCaeDctHead;
  dcd.dcdCAE[1] = kCaeDctTail;
  EXPECT_TRUE(SorvDCDWrite(static_cast<uint32_t>(d), dcd));
  (void)wk;
  return seg;
}

// Links a new data cluster after the current last one and closes the old descriptor with its over
// flag and forward link. The new descriptor is a copy with zeroed counts, a back link to old and a
// stamp one higher, wrapping past 255 since stamp is uint8_t.
void CardBuilder::NewDCluster(BuiltSegment* seg, SorvTime_t pts) {
  const uint32_t old = seg->clusters.back();
  const int64_t d = SorvDClusterAlloc(old, true);
  ASSERT_GT(d, 0);
  seg->dcd.dcdOverFlag = 1;
  seg->dcd.dcdCAE[1] = static_cast<uint32_t>(d);
  ASSERT_TRUE(SorvDCDWrite(old, seg->dcd));
  SorvDCD_t n = seg->dcd;
  n.dcdOverFlag = 0;
  n.dcdReserved = ++stamp;
  n.dcdTimeRange = {pts, pts};
  n.dcdDataSize = 0;
  n.dcdFrameCount = 0;
  n.dcdCAE[0] = old;
  n.dcdCAE[1] = kCaeDctTail;
  ASSERT_TRUE(SorvDCDWrite(static_cast<uint32_t>(d), n));
  seg->dcd = n;
  seg->clusters.push_back(static_cast<uint32_t>(d));
}

void CardBuilder::Frame(BuiltSegment* seg, SorvTime_t pts, uint32_t len, uint8_t type) {
  SorvWork_t* wk = SorvWorkGet();
  // This is the space the cluster would use after the frame: one more entry plus all payload. For
  // example, with 3 frames held it is 4 entries plus dcdDataSize plus len; one sector of the
  // cluster is left out of the budget.
  const uint64_t need = (uint64_t{seg->dcd.dcdFrameCount} + 1) * kFieSize + seg->dcd.dcdDataSize + len;
  if (need >= wk->wkClusterSize - kSectorSize) NewDCluster(seg, pts);
  SorvDCD_t& dcd = seg->dcd;
  const uint32_t d = seg->clusters.back();
  std::vector<uint8_t> data(len);
  for (uint32_t k = 0; k < len; ++k) data[k] = PayloadByte(pts, k);
  // The payload goes at the cluster's data end, before the entry that points at it.
  ASSERT_TRUE(SorvDataWrite(d, dcd.dcdDataSize, data.data(), len));
  SorvFIE_t f{};
  f.fieFrameHead.PTS = pts;
  f.fieFrameHead.Len = len;
  f.fieFrameHead.Attr = seg->sie.sieDataAttr;
  f.fieFrameHead.Type = type;
  f.fieOffset = dcd.dcdDataSize;
  f.fieChanID = seg->sie.sieChanID;
  f.fieReserved[0] = dcd.dcdReserved;
  ASSERT_TRUE(SorvFIEWrite(d, dcd.dcdFrameCount, f));
  // The first frame of each data cluster sets that cluster's start time, and the first frame of
  // the segment sets the SIE's start.
  if (dcd.dcdFrameCount == 0) dcd.dcdTimeRange.start = pts;
  dcd.dcdFrameCount++;
  dcd.dcdDataSize += len;
  dcd.dcdTimeRange.end = pts;
  // These SIE changes stay in seg until Close writes them.
  seg->sie.sieDataSize += len;
  seg->sie.sieTimeRange.end = pts;
  if (seg->frames.empty()) seg->sie.sieTimeRange.start = pts;
  seg->frames.push_back(f.fieFrameHead);
}

// Writes the last descriptor and the SIE with their over flags set, then flushes the table window
// so the chain links reach the card.
void CardBuilder::Close(BuiltSegment* seg) {
  seg->dcd.dcdOverFlag = 1;
  ASSERT_TRUE(SorvDCDWrite(seg->clusters.back(), seg->dcd));
  seg->sie.sieOverFlag = 1;
  ASSERT_TRUE(SorvSIEWrite(seg->i, seg->j, seg->sie));
  ASSERT_TRUE(catCacheFlush());
}

// Frames sit at start + step*k, so n=3 with the default step gives start, start+40000 and
// start+80000. An n of 0 or less yields an opened and closed segment with no frames.
BuiltSegment CardBuilder::Segment(uint8_t chan, SorvTime_t start, int n, uint32_t len, SorvTime_t step) {
  BuiltSegment seg = Open(chan, start);
  for (int k = 0; k < n; ++k) Frame(&seg, start + step * k, len);
  Close(&seg);
  return seg;
}

// Saves the current level so the destructor can restore it. Level 5 lets the level-4 trace lines
// through.
LogCapture::LogCapture() : oldLevel_(SorvDebugLevelGet()) {
  SorvDebugLevel(5);
  SorvLogSinkSet(&LogCapture::Sink, this);
}

// Unhooks the sink first, so no line reaches this object while or after it is destroyed.
LogCapture::~LogCapture() {
  SorvLogSinkSet(nullptr, nullptr);
  SorvDebugLevel(oldLevel_);
}

void LogCapture::Sink(uint32_t, const char* line, void* ctx) {
  static_cast<LogCapture*>(ctx)->lines_.emplace_back(line);
}

// Plain substring match over every captured line, in capture order.
bool LogCapture::Has(const std::string& part) const {
  for (const std::string& l : lines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Only lines starting with the prefix are checked, since rfind at position 0 is a starts-with
// test. A line matching several phrases appears once.
std::vector<std::string> LogCapture::CheckFaults() const {
  static const char* const kFaults[] = {"is invalid", "!=", "read fail", "overFlag is 0", "cluster count is invalid"};
  std::vector<std::string> out;
  for (const std::string& l : lines_) {
    if (l.rfind("[SORV-0]: ", 0) != 0) continue;
    for (const char* f : kFaults) {
      if (l.find(f) != std::string::npos) {
        out.push_back(l);
        break;
      }
    }
  }
  return out;
}

}  // namespace tavrin
