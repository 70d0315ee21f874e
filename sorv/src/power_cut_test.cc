// power_cut_test.cc: the power-cut proof. A seeded workload (channels
// across an hour and a month boundary, cluster switches, pictures, a full
// small card recycling its oldest hours and handing the month-chain head
// over, deletes, a stop) runs once on the write-recording back end. Then for
// every write i, and in a second pass for a write torn at a sector
// boundary, the first i writes are laid on the base image and the card must
// come back: mount (recovering on -24), check without faults, an
// independent walk accounting for every cluster, each channel reading back
// exactly the frames whose entries had reached the card, and recording
// going on afterwards. A third pass models a card (or a page cache) that
// puts the writes since the last barrier on the medium in any order: for
// every write j, every write before j and the writes after it up to the
// next barrier landed, j did not. Then every frame whose entry landed
// before j reads back, and every frame read back carries its own bytes.
// A card whose table spans two sectors records across many months, so the
// month-chain head is handed over across the sector boundary both ways; by
// default it is swept around those hand-overs. SORV_CUT_LONG=1 sweeps twelve
// seeds per card with a longer workload, every write of every card, and lets
// a lost write's interval run further.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "card_builder.h"
#include "card_walker.h"
#include "disk_format.h"
#include "sorv.h"
#include "test_card.h"
#include "test_recording.h"
#include "work.h"
#include "writer_record.h"

namespace tavrin {
namespace {

// Card size of the running case.
uint64_t g_cardClusters = 22;
bool g_lockFirstHour = false;
uint32_t g_lenScale = 1;   // frame sizes times this
int g_monthEvery = 0;      // a jump into a later month every this many frames (0: none)
#define kCardBytes (g_cardClusters * kClusterBytes)
constexpr uint32_t kPicChan = 5;
constexpr size_t kNever = SIZE_MAX;

struct Frame {
  SorvTime_t pts = 0;
  uint32_t len = 0;
  uint8_t type = 1;
  uint64_t seed = 0;
  uint64_t hash = 0;         // of the payload
  uint64_t fieAddr = 0;     // where its entry lies (video frames)
  size_t landed = kNever;   // record index of the write that put its entry on the card
  size_t calledAt = 0;      // records before its call
  size_t calledEnd = 0;     // records after its call: its entry is written later
  size_t visibleFrom = kNever, visibleTo = kNever;  // pictures: the call's records
  size_t goneFrom = kNever, goneTo = kNever;        // the call that removed it
};

struct Recording {
  std::vector<uint8_t> base;
  std::vector<WriteRecord> records;
  std::map<int, std::vector<Frame>> chans;  // channel (pictures under kPicChan + 100)
  SorvTime_t lastPts = 0;
};

int PicKey() { return kPicChan + 100; }

// FNV-1a over 64-bit words, then the tail bytes: each step is a bijection of
// the running value, so any one changed word or byte changes the hash.
uint64_t Hash(const uint8_t* d, size_t n) {
  uint64_t h = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  for (; i < n; ++i) h = (h ^ d[i]) * 1099511628211ull;
  return h;
}

uint64_t Hash(const std::vector<uint8_t>& d) { return Hash(d.data(), d.size()); }

// Whether write r puts frame f's entry on the card.
bool CarriesEntry(const WriteRecord& r, const Frame& f, int chan) {
  if (f.fieAddr < r.offset || f.fieAddr + kFieSize > r.offset + r.data.size()) return false;
  SorvFIE_t fie;
  Decode(r.data.data() + (f.fieAddr - r.offset), &fie);
  return fie.fieFrameHead.PTS == f.pts && fie.fieFrameHead.Len == f.len && fie.fieChanID == chan;
}

bool g_recycled = false;
int OnStatus(int event, int value, int) {
  if (event == SORV_FS_RECYCLE && value == 1) g_recycled = true;
  return 0;
}

// A frame read back: its head and the hash of its payload (of no bytes when
// the payload was not read or its read failed).
struct ReadFrame {
  SorvFrameHead_t head;
  uint64_t hash;
};

// Reads every frame of a channel (or the pictures) through a read handle;
// the payloads of the frames wanted (all when no filter is given) are read
// and hashed.
using Wanted = std::function<bool(SorvTime_t)>;
std::vector<ReadFrame> ReadBack(int key, const Wanted& wanted = nullptr) {
  std::vector<ReadFrame> out;
  std::vector<uint8_t> buf;  // one buffer for every payload
  auto readData = [&](int handle, const SorvFrameHead_t& head) {
    buf.resize(head.Len);
    return SorvOperateReadData(handle, buf.data(), head.Len, 0) == 0 ? Hash(buf) : Hash(nullptr, 0);
  };
  SorvSearchCond_t c{};
  const bool pic = key == PicKey();
  c.scChanMask = 1u << (pic ? kPicChan : key);
  c.scTimeRange = {0, ~0ull >> 1};
  c.scDataType = pic ? 1 : 0;
  c.scDataAttr = pic ? 0x8000FC00u : 0x1F;  // pictures: locked ones too
  int h;
  if (SorvOperateOpen(&h, &c, 0, 16) != 0) return out;
  if (!pic) {
    SorvFrameHead_t head;
    while (SorvOperateReadHeadNext(h, 0, &head) == 0)
      out.push_back({head, !wanted || wanted(head.PTS) ? readData(h, head) : Hash(nullptr, 0)});
  } else {
    SorvSegmentInfo_t si;
    while (SorvOperateSearchNext(h, &si) == 0) {
      int sh;
      if (SorvOperateOpenBySegment(&sh, &si.siPos, 0, 16) != 0) continue;
      SorvFrameHead_t head;
      while (SorvOperateReadHeadNext(sh, 0, &head) == 0) out.push_back({head, readData(sh, head)});
      SorvOperateClose(sh);
    }
  }
  SorvOperateClose(h);
  return out;
}

class Workload {
 public:
  Workload(uint32_t seed, int frames) : rng_(seed), frames_(frames) {}
  Recording Run();

 private:
  void Video(int chan, SorvTime_t pts);
  void Picture(SorvTime_t pts);
  void Delete();
  // Notes which entries reached the card in the records since the last call,
  // and what a recycling pass or a delete removed.
  void AfterCall(size_t callStart);

  std::mt19937 rng_;
  int frames_;
  std::shared_ptr<WriteLog> log_ = std::make_shared<WriteLog>();
  Recording rec_;
  std::vector<std::pair<int, size_t>> pending_;  // (channel, frame index) whose entry is not on the card
  size_t scanned_ = 0;
  bool removal_ = false;
};

void Workload::Video(int chan, SorvTime_t pts) {
  Frame f;
  f.pts = pts;
  f.type = rng_() % 5 == 0 ? 1 : 2;
  f.len = std::min<uint32_t>((2000 + rng_() % (f.type == 1 ? 60000 : 12000)) * g_lenScale, 300000);
  f.seed = (uint64_t{static_cast<uint32_t>(chan)} << 56) ^ pts;
  std::vector<uint8_t> data = TestPayload(f.seed, f.len);
  f.hash = Hash(data);
  SorvFrameHead_t head{pts, f.len, 1, f.type, {}};
  const size_t start = log_->records.size();
  f.calledAt = start;
  g_recycled = false;
  ASSERT_EQ(0, SorvWrite(chan, &head, data.data(), nullptr, 0, 0)) << "chan " << chan << " pts " << pts;
  f.calledEnd = log_->records.size();
  auto* wc = static_cast<SorvWorkCluster_t*>(SorvHandleGet(kHandleWriter, chan));
  ASSERT_NE(nullptr, wc);
  const SorvWork_t* wk = SorvWorkGet();
  f.fieAddr = (uint64_t{wc->wcDCluster} + 1) * wk->wkClusterSize - kSectorSize -
              kFieSize * uint64_t{wc->wcDCD.dcdFrameCount};
  rec_.chans[chan].push_back(f);
  pending_.emplace_back(chan, rec_.chans[chan].size() - 1);
  removal_ = g_recycled;
  AfterCall(start);
}

void Workload::Picture(SorvTime_t pts) {
  Frame f;
  f.pts = pts;
  f.type = 8;
  f.len = std::min<uint32_t>((3000 + rng_() % 30000) * g_lenScale, 300000);
  f.seed = pts * 31;
  std::vector<uint8_t> data = TestPayload(f.seed, f.len);
  f.hash = Hash(data);
  SorvFrameHead_t head{pts, f.len, 0x400, 8, {}};
  const size_t start = log_->records.size();
  g_recycled = false;
  ASSERT_EQ(0, SorvWritePic(kPicChan, &head, data.data()));
  f.visibleFrom = start + 1;
  f.visibleTo = log_->records.size();
  rec_.chans[PicKey()].push_back(f);
  removal_ = g_recycled;
  AfterCall(start);
}

void Workload::Delete() {
  // The oldest picture still on the card that is not locked goes.
  SorvSearchCond_t c{};
  c.scChanMask = 1u << kPicChan;
  c.scTimeRange = {0, ~0ull >> 1};
  c.scDataType = 1;
  c.scDataAttr = 0xFC00;
  int h;
  ASSERT_EQ(0, SorvOperateOpen(&h, &c, 0, 16));
  SorvSegmentInfo_t si;
  const int found = SorvOperateSearchNext(h, &si);
  SorvOperateClose(h);
  if (found != 0) return;
  const size_t start = log_->records.size();
  ASSERT_EQ(0, SorvSegmentDelete(&si.siPos, 0));
  removal_ = true;
  AfterCall(start);
}

void Workload::AfterCall(size_t callStart) {
  const auto& recs = log_->records;
  for (; scanned_ < recs.size(); ++scanned_) {
    const WriteRecord& r = recs[scanned_];
    if (r.barrier) continue;
    for (size_t k = 0; k < pending_.size();) {
      Frame& f = rec_.chans[pending_[k].first][pending_[k].second];
      // Writes before the frame's own (the place's earlier use) do not count,
      // nor do writes that cover the place with other bytes: a payload run
      // goes out to the end of its sector, which may hold the next entries'
      // places as the card still has them.
      if (scanned_ >= f.calledEnd && CarriesEntry(r, f, pending_[k].first)) {
        f.landed = scanned_;
        pending_[k] = pending_.back();
        pending_.pop_back();
      } else {
        ++k;
      }
    }
  }
  if (!removal_) return;
  removal_ = false;
  // What this call removed: frames that read back before and no longer do.
  for (auto& [key, frames] : rec_.chans) {
    std::set<SorvTime_t> now;
    for (const ReadFrame& got : ReadBack(key, [](SorvTime_t) { return false; })) now.insert(got.head.PTS);
    for (Frame& f : frames) {
      if (f.goneFrom != kNever || now.count(f.pts)) continue;
      // Entries still in a writer's cache are not read back yet.
      if (key == PicKey() ? f.visibleTo > callStart : f.landed >= callStart) continue;
      f.goneFrom = callStart + 1;
      f.goneTo = recs.size();
    }
  }
}

Recording Workload::Run() {
  {
    MemCard card(kCardBytes);
    EXPECT_EQ(0, card.MountAndFormat());
    SorvShutdown(0);
    rec_.base = card.bytes();
  }
  MemCard card(kCardBytes, log_);
  card.bytes() = rec_.base;
  SorvConfig_t cfg{};
  cfg.cfgAutoRecycle = 1;
  EXPECT_EQ(0, SorvInitialize(&cfg));
  log_->records.clear();
  SorvFSStatusFunSet(OnStatus, 0);
  uint32_t h;
  EXPECT_EQ(0, SorvWriteStart(&h, 0, 16, 0, nullptr, 0));
  EXPECT_EQ(0, SorvWriteStart(&h, 1, 16, 0, nullptr, 0));
  // From just before midnight at a month's end on through several hours.
  SorvTime_t t = UtcUs(2026, 1, 31, 23, 58, 30);
  const int frames = frames_;
  const int stopAt = frames * 2 / 3;
  for (int n = 0; n < frames && !::testing::Test::HasFatalFailure(); ++n) {
    const int chan = n < stopAt && rng_() % 3 == 0 ? 1 : 0;
    Video(chan, t);
    if (n == 12 && g_lockFirstHour) {
      // A locked recording keeps the first month's first hour from
      // recycling, so the month-chain head is never handed over.
      const size_t start = log_->records.size();
      EXPECT_EQ(0, SorvDataLock(kPicChan, 1, 0, t));
      AfterCall(start);
    }
    if (n % 23 == 11) Picture(t + 500);
    if (n % 97 == 60) Delete();  // the oldest picture not locked
    if (n == stopAt) {
      const size_t start = log_->records.size();
      EXPECT_EQ(0, SorvWriteStop(1));  // channel 1 stops for good
      AfterCall(start);
    }
    // Mostly a second apart; a jump now and then runs through the hours,
    // and where asked, into a later month.
    t += rng_() % 12 == 0 ? 1800'000'000ull : 1'000'000ull + rng_() % 500'000;
    if (g_monthEvery && n % g_monthEvery == g_monthEvery - 1) t += 31ull * 24 * 3600'000'000ull;
  }
  rec_.lastPts = t;
  const size_t start = log_->records.size();
  EXPECT_EQ(0, SorvWriteStop(0));
  AfterCall(start);
  SorvFSStatusFunSet(nullptr, 0);
  SorvShutdown(0);
  rec_.records = log_->records;
  return rec_;
}

struct CutStats {
  size_t cuts = 0;
  size_t recovered = 0;
  int64_t maxUnaccounted = 0;
};

// A crash state: every write before prefix landed, with tornBytes of the
// write at prefix (in-order cuts), or, when reordered, the writes after
// prefix up to end (the one at prefix lost).
struct CrashState {
  size_t prefix = 0;
  size_t tornBytes = 0;
  size_t end = 0;
  bool reordered = false;
};

class Replayer {
 public:
  explicit Replayer(const Recording& rec)
      : rec_(rec), image_(rec.base), log_(std::make_shared<WriteLog>()), card_(kCardBytes, log_) {
    card_.bytes() = image_;
  }
  void Cut(const CrashState& st, CutStats* stats);
  void Apply(size_t i) {
    const WriteRecord& r = rec_.records[i];
    std::copy(r.data.begin(), r.data.end(), image_.begin() + static_cast<std::ptrdiff_t>(r.offset));
    std::copy(r.data.begin(), r.data.end(), card_.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset));
  }

 private:
  void VerifyChannel(int key, const CrashState& st);
  void CutOnCard(const CrashState& st, CutStats* stats);
  void Lay(const WriteRecord& r, size_t len) {
    std::copy(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(len),
              card_.bytes().begin() + static_cast<std::ptrdiff_t>(r.offset));
  }
  // Puts back what the last state laid and what its mount, recovery and
  // recording changed.
  void Restore(const CrashState& st) {
    std::vector<uint8_t>& bytes = card_.bytes();
    auto back = [&](uint64_t off, size_t len) {
      std::copy(image_.begin() + static_cast<std::ptrdiff_t>(off),
                image_.begin() + static_cast<std::ptrdiff_t>(off + len), bytes.begin() + static_cast<std::ptrdiff_t>(off));
    };
    for (const WriteRecord& w : log_->records) back(w.offset, w.data.size());
    if (st.tornBytes) back(rec_.records[st.prefix].offset, st.tornBytes);
    if (st.reordered)
      for (size_t k = st.prefix + 1; k < st.end; ++k) back(rec_.records[k].offset, rec_.records[k].data.size());
    log_->records.clear();
  }

  const Recording& rec_;
  std::vector<uint8_t> image_;  // the base with every record before the cut
  std::shared_ptr<WriteLog> log_;
  MemCard card_;
};

void Replayer::VerifyChannel(int key, const CrashState& st) {
  const std::vector<Frame>& frames = rec_.chans.at(key);
  std::map<SorvTime_t, const Frame*> byPts;
  for (const Frame& f : frames) byPts[f.pts] = &f;
  const size_t cut = st.prefix;
  // Payloads of large-frame workloads: the recent frames, and a share of the
  // older ones that moves with the cut (each is read in many states).
  Wanted wanted = nullptr;
  if (g_lenScale > 1)
    wanted = [&](SorvTime_t pts) {
      auto it = byPts.find(pts);
      return it == byPts.end() || it->second->calledAt + 300 >= cut || (it->second->seed + cut) % 8 == 0;
    };
  const auto got = ReadBack(key, wanted);
  const size_t hi = st.reordered ? st.end : cut;  // writes past hi never landed
  auto landedBy = [&](const Frame& f) {
    if (f.type == 8) return f.visibleTo <= cut;
    if (f.landed < cut) return true;
    if (f.landed != cut || st.tornBytes == 0) return false;
    const WriteRecord& r = rec_.records[cut];
    return f.fieAddr + kFieSize <= r.offset + st.tornBytes;
  };
  // A reordered state may also hold entries of the writes laid after the lost one.
  auto landedLater = [&](const Frame& f) {
    for (size_t k = std::max(cut + 1, f.calledEnd); k < hi; ++k)
      if (CarriesEntry(rec_.records[k], f, key)) return true;
    return false;
  };
  auto mayBeThere = [&](const Frame& f) {
    if (f.type == 8) return f.visibleFrom <= hi;
    return landedBy(f) || (st.reordered && landedLater(f));
  };
  auto goneBy = [&](const Frame& f) { return f.goneTo != kNever && f.goneTo <= cut; };
  auto mayBeGone = [&](const Frame& f) { return f.goneFrom != kNever && f.goneFrom <= hi; };
  SorvTime_t prev = 0;
  std::set<SorvTime_t> seen;
  for (const auto& [head, hash] : got) {
    auto it = byPts.find(head.PTS);
    ASSERT_NE(byPts.end(), it) << "chan " << key << " reads a frame never written, pts " << head.PTS;
    const Frame& f = *it->second;
    ASSERT_GT(head.PTS, prev) << "chan " << key << " out of order";
    prev = head.PTS;
    ASSERT_EQ(f.len, head.Len);
    if (!wanted || wanted(f.pts)) {
      ASSERT_EQ(f.hash, hash) << "chan " << key << " payload of pts " << f.pts;
    }
    ASSERT_TRUE(mayBeThere(f)) << "chan " << key << " reads pts " << f.pts << " whose entry never reached the card";
    ASSERT_FALSE(goneBy(f)) << "chan " << key << " reads pts " << f.pts << " after it was removed";
    seen.insert(f.pts);
  }
  for (const Frame& f : frames) {
    if (landedBy(f) && !mayBeGone(f)) {
      ASSERT_TRUE(seen.count(f.pts)) << "chan " << key << " lost pts " << f.pts << " (entry at write " << f.landed
                                     << ", cut " << cut << ")";
    }
  }
}

std::string Describe(const CrashState& st) {
  if (st.reordered)
    return "write " + std::to_string(st.prefix) + " lost, writes to " + std::to_string(st.end) + " landed";
  return "cut before write " + std::to_string(st.prefix) +
         (st.tornBytes ? " torn at " + std::to_string(st.tornBytes) : "");
}

void Replayer::CutOnCard(const CrashState& st, CutStats* stats) {
  SCOPED_TRACE(Describe(st));
  {
    MemCard& card = card_;
    if (st.tornBytes) Lay(rec_.records[st.prefix], st.tornBytes);
    if (st.reordered)
      for (size_t k = st.prefix + 1; k < st.end; ++k) Lay(rec_.records[k], rec_.records[k].data.size());
    SorvConfig_t cfg{};
    cfg.cfgAutoRecycle = 1;
    int r = SorvInitialize(&cfg);
    if (r == SORV_ERR_IMPROPER_SHUTDOWN) {
      ASSERT_EQ(0, SorvRetrieval(0));
      r = SorvInitialize(&cfg);
      stats->recovered++;
    }
    ASSERT_EQ(0, r);
    const WalkResult walk = WalkCard(card.bytes());
    ASSERT_TRUE(walk.ok) << walk.fault;
    const int64_t unaccounted = walk.Unaccounted();
    ASSERT_GE(unaccounted, 0);
    ASSERT_LE(unaccounted, 2) << "more clusters unaccounted than chains being extended";
    stats->maxUnaccounted = std::max(stats->maxUnaccounted, unaccounted);
    {
      LogCapture capture;
      ASSERT_EQ(0, SorvCheck());
      for (const std::string& line : capture.CheckFaults()) {
        if (unaccounted > 0 && line.find("cluster count is invalid") != std::string::npos) continue;
        ADD_FAILURE() << line;
      }
    }
    for (const auto& entry : rec_.chans) {
      VerifyChannel(entry.first, st);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Recording goes on and stops; the card mounts clean.
    uint32_t h;
    ASSERT_EQ(0, SorvWriteStart(&h, 2, 16, 0, nullptr, 0));
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t> data(1500, static_cast<uint8_t>(k));
      SorvFrameHead_t head{rec_.lastPts + 3600'000'000ull + k * 40000ull, 1500, 1, 1, {}};
      ASSERT_EQ(0, SorvWrite(2, &head, data.data(), nullptr, 0, 0));
    }
    ASSERT_EQ(0, SorvWriteStop(2));
    ASSERT_EQ(0, SorvInitialize(&cfg));
  }
  stats->cuts++;
}

void Replayer::Cut(const CrashState& st, CutStats* stats) {
  CutOnCard(st, stats);
  SorvShutdown(0);
  Restore(st);
}

uint32_t Seeds() { return std::getenv("SORV_CUT_LONG") ? 12 : 1; }

struct CutCase {
  const char* name;
  uint64_t clusters;
  bool lockFirstHour;
  int frames;
  uint32_t lenScale = 1;
  int monthEvery = 0;
};

// Month-chain head hand-overs whose old and new head entries lie in
// different table sectors, by direction (read from the header writes).
struct HandOvers {
  int upward = 0;    // the old head's entry below the new one's
  int downward = 0;  // above it
};

HandOvers CountHandOvers(const Recording& rec, std::vector<size_t>* at = nullptr) {
  HandOvers out;
  SorvFSys_t h;
  Decode(rec.base.data(), &h);
  uint32_t head = h.fsTCTFCluster;
  for (size_t i = 0; i < rec.records.size(); ++i) {
    const WriteRecord& r = rec.records[i];
    if (r.barrier || r.offset != 0 || r.data.size() < sizeof(SorvFSys_t)) continue;
    Decode(r.data.data(), &h);
    const uint32_t next = h.fsTCTFCluster;
    if (next / (kSectorSize / 8) != head / (kSectorSize / 8)) {
      (next > head ? out.upward : out.downward)++;
      if (at) at->push_back(i);
    }
    head = next;
  }
  return out;
}

// Where the header names a head in another table sector: record indexes.
std::vector<size_t> CrossSectorHandOvers(const Recording& rec) {
  std::vector<size_t> at;
  CountHandOvers(rec, &at);
  return at;
}

// Runs the seeded workload and cuts at every write from firstCut through
// lastCut (each also torn once); the writes before firstCut are laid on the
// card uncut, with the same torn lengths drawn as in a full sweep.
void SweepSeed(const CutCase& cc, uint32_t seed, int frames, size_t firstCut = 0, size_t lastCut = SIZE_MAX) {
  g_cardClusters = cc.clusters;
  g_lockFirstHour = cc.lockFirstHour;
  g_lenScale = cc.lenScale;
  g_monthEvery = cc.monthEvery;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const Recording rec = Workload(seed, frames).Run();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_GT(rec.records.size(), 100u);
  // The workload removed recordings (deletes; recycling on a small card).
  bool removed = false;
  for (const auto& [key, chanFrames] : rec.chans)
    for (const Frame& f : chanFrames) removed |= f.goneFrom != kNever;
  EXPECT_TRUE(removed);
  if (cc.monthEvery) {
    // The table spans several sectors and the head moves across them both ways.
    ASSERT_GT(cc.clusters * 8, uint64_t{kSectorSize});
    const HandOvers ho = CountHandOvers(rec);
    std::printf("seed %u: %d hand-overs to a higher table sector, %d to a lower one\n", seed, ho.upward, ho.downward);
    EXPECT_GT(ho.upward, 0);
    EXPECT_GT(ho.downward, 0);
  }
  CutStats stats;
  Replayer rp(rec);
  std::mt19937 rng(seed);
  const size_t last = std::min(lastCut, rec.records.size());
  // Debugging aid: SORV_CUT_ALL=1 goes on past failing states and counts them.
  const bool all = std::getenv("SORV_CUT_ALL") != nullptr;
  size_t failed = 0;
  auto run = [&](const CrashState& st) {
    if (!all) {
      rp.Cut(st, &stats);
      return !::testing::Test::HasFailure();
    }
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      rp.Cut(st, &stats);
    }
    if (results.size() > 0) {
      ++failed;
      std::string m = results.GetTestPartResult(0).message();
      for (char& c : m) if (c == '\n') c = ' ';
      std::printf("FAIL %s: %s\n", Describe(st).c_str(), m.c_str());
    }
    return true;
  };
  const bool long_ = std::getenv("SORV_CUT_LONG") != nullptr;
  const size_t reorderSpan = long_ ? 64 : 6;
  // The large-frame workload is swept, outside the long run, around its
  // month-head hand-overs (the header writes) only.
  std::vector<std::pair<size_t, size_t>> windows;
  if (cc.monthEvery && !long_) {
    for (size_t i : CrossSectorHandOvers(rec)) windows.emplace_back(i > 60 ? i - 60 : 0, i + 10);
  }
  auto inWindow = [&](size_t i) {
    if (cc.monthEvery == 0 || long_) return true;
    for (const auto& [from, to] : windows)
      if (i >= from && i <= to) return true;
    return false;
  };
  for (size_t i = 0; i <= last; ++i) {
    const bool cutHere = i >= firstCut && inWindow(i);
    const bool data = i < rec.records.size() && !rec.records[i].barrier;
    if (cutHere && (i == rec.records.size() || data)) {
      if (!run(CrashState{i, 0, i, false})) return;
    }
    // Second pass, interleaved: the write torn at a sector boundary.
    if (data && rec.records[i].data.size() > kSectorSize) {
      const size_t sectors = rec.records[i].data.size() / kSectorSize;
      const size_t torn = kSectorSize * (1 + rng() % (sectors - 1));
      if (cutHere && !run(CrashState{i, torn, i, false})) return;
    }
    // Third pass: write i lost, the writes after it up to the next barrier landed.
    if (cutHere && data) {
      size_t end = i + 1;
      while (end < rec.records.size() && !rec.records[end].barrier && end - i <= reorderSpan) ++end;
      if (end > i + 1 && !run(CrashState{i, 0, end, true})) return;
    }
    if (data) rp.Apply(i);
  }
  if (all) std::printf("seed %u: %zu failing states\n", seed, failed);
  ::testing::Test::RecordProperty("cuts", std::to_string(stats.cuts));
  std::printf("seed %u: %zu writes, %zu cuts, %zu recovered, at most %lld clusters unaccounted\n", seed,
              rec.records.size(), stats.cuts, stats.recovered, static_cast<long long>(stats.maxUnaccounted));
}

class PowerCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCutTest, EveryCutComesBack) {
  const bool long_ = std::getenv("SORV_CUT_LONG") != nullptr;
  for (uint32_t s = 0; s < Seeds(); ++s) {
    const uint32_t seed = static_cast<uint32_t>(GetParam().clusters) * 1000 + s;
    SweepSeed(GetParam(), seed, long_ ? GetParam().frames * 2 : GetParam().frames);
    if (HasFatalFailure()) return;
  }
}

// A full small card: automatic recycling takes the oldest hours and hands the
// month-chain head over. A larger card whose first hour holds a locked
// picture: recycling passes over that month into the later ones.
INSTANTIATE_TEST_SUITE_P(Cards, PowerCutTest,
                         ::testing::Values(CutCase{"SmallCardRecycles", 22, false, 1100},
                                           CutCase{"LargerCardFirstHourLocked", 120, true, 600},
                                           CutCase{"TableOfSeveralSectorsMonthsRecycle", 90, false, 400, 8, 12}),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// Seeds of the long sweep where a payload run padded to its sector's end
// covered the place of an entry not yet written: the entry counts as on the
// card only from the write that carries it. Each runs to just past that cut.
TEST(PowerCutRegression, SmallCardSeed22002) {
  SweepSeed(CutCase{"SmallCardRecycles", 22, false, 1100}, 22002, 2200, 2700, 2760);
}

TEST(PowerCutRegression, LargerCardSeed120001) {
  SweepSeed(CutCase{"LargerCardFirstHourLocked", 120, true, 600}, 120001, 2200, 1250, 1300);
}

}  // namespace
}  // namespace tavrin
