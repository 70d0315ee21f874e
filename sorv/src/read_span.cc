// read_span.cc: a read handle's look-ahead runs of whole D-clusters.
#include "read_span.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "cat.h"
#include "disk_format.h"
#include "work.h"
#include "writer.h"

namespace tavrin {

namespace {

// A cluster whose bytes no longer change while it stays in its chain: its
// descriptor on the card is closed and no writer holds it.
bool ClosedOnCard(const uint8_t* cluster, uint32_t clusterSize) {
  SorvDCD_t dcd;
  Decode(cluster + clusterSize - kSectorSize, &dcd);
  return dcd.dcdMagic == kDcdMagic && dcd.dcdOverFlag != 0;
}

bool HeldByWriter(uint32_t c) {
  SorvDCD_t live;
  return SorvWCLiveDCDGet(c, &live);
}

// Run buffers of closed handles, kept for the next handle: the first fill
// of a fresh buffer of megabytes takes a page fault per page, which costs
// as much as the read itself.
struct Spare {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t capacity = 0;
};
std::mutex g_spareLock;  // guards g_spares
Spare g_spares[2];

// A kept buffer of at least `capacity` bytes (*capacity set to its size),
// or null.
std::unique_ptr<uint8_t[]> TakeSpare(uint64_t* capacity) {
  std::lock_guard<std::mutex> g(g_spareLock);
  for (Spare& s : g_spares) {
    if (s.bytes && s.capacity >= *capacity) {
      *capacity = s.capacity;
      s.capacity = 0;
      return std::move(s.bytes);
    }
  }
  return nullptr;
}

// Keeps a buffer in a free slot, or in place of a smaller one.
void GiveSpare(std::unique_ptr<uint8_t[]> bytes, uint64_t capacity) {
  if (!bytes) return;
  std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> g(g_spareLock);
  Spare* slot = &g_spares[0];
  for (Spare& s : g_spares)
    if (!s.bytes || (slot->bytes && s.capacity < slot->capacity)) slot = &s;
  if (slot->bytes && slot->capacity >= capacity) return;
  dropped = std::move(slot->bytes);
  slot->bytes = std::move(bytes);
  slot->capacity = capacity;
}

}  // namespace

SorvReadSpans::~SorvReadSpans() { ReleaseRuns(); }

void SorvReadSpans::ReleaseRuns() {
  DropReadAhead();
  for (Run& r : runs_) {
    GiveSpare(std::move(r.bytes), r.capacity);
    r = Run{};
  }
}

void SorvReadSpans::Configure(uint64_t bytes, uint32_t clusterSize, uint32_t fieBatch) {
  fieBatch_ = std::max(fieBatch, 1u);
  maxClusters_ = clusterSize == 0 ? 0 : static_cast<uint32_t>(std::min(bytes, kReadSpanMaxBytes) / clusterSize);
  clusterSize_ = clusterSize;
  ReleaseRuns();
  viewed_ = -1;
  stalled_ = false;
  skipUnused_ = false;
}

int SorvReadSpans::Find(uint64_t addr, uint64_t len) const {
  for (int i = 0; i < 2; ++i) {
    const Run& r = runs_[i];
    if (r.len == 0 || addr < r.addr || len > r.len || addr - r.addr > r.len - len) continue;
    // Within one cluster, in a part of it the run read.
    const uint64_t k = (addr - r.addr) / clusterSize_, in = (addr - r.addr) % clusterSize_;
    if (in + len <= r.dataEnd[k] || (in >= r.tailFrom[k] && in + len <= clusterSize_)) return i;
  }
  return -1;
}

bool SorvReadSpans::Copy(uint64_t addr, void* buf, uint64_t len) const {
  const int i = Find(addr, len);
  if (i < 0) return false;
  std::memcpy(buf, runs_[i].bytes.get() + (addr - runs_[i].addr), len);
  return true;
}

const uint8_t* SorvReadSpans::View(uint64_t addr, uint64_t len) {
  const int i = Find(addr, len);
  if (i < 0) return nullptr;
  viewed_ = i;
  return runs_[i].bytes.get() + (addr - runs_[i].addr);
}

uint32_t SorvReadSpans::RunFrom(uint32_t first) const {
  SorvWork_t* wk = SorvWorkGet();
  if (!enabled() || stalled_ || !wk || clusterSize_ != wk->wkClusterSize || !SorvIsCluster(wk, first) || HeldByWriter(first))
    return 0;
  uint32_t count = 1;
  while (count < maxClusters_ && SorvIsCluster(wk, first + count) &&
         SorvCAENextGet(first + count - 1) == int64_t{first} + count && !HeldByWriter(first + count))
    ++count;
  return count;
}

bool SorvReadSpans::Reserve(Run& run) {
  if (!run.dataEnd) {
    run.dataEnd.reset(new (std::nothrow) uint32_t[maxClusters_]);
    run.tailFrom.reset(new (std::nothrow) uint32_t[maxClusters_]);
    if (!run.dataEnd || !run.tailFrom) {
      run.dataEnd.reset();
      return false;
    }
  }
  if (run.bytes) return true;
  run.capacity = uint64_t{maxClusters_} * clusterSize_;
  run.bytes = TakeSpare(&run.capacity);
  if (!run.bytes) run.bytes.reset(new (std::nothrow) uint8_t[run.capacity]);
  return run.bytes != nullptr;
}

bool SorvReadSpans::UsedParts(const uint8_t* dcdSector, uint32_t* dataEnd, uint32_t* tailFrom) const {
  // Space between payloads and entries worth a read of its own to skip.
  constexpr uint64_t kSkipAtLeast = 64u << 10;
  *dataEnd = *tailFrom = clusterSize_;  // all of it
  SorvDCD_t dcd;
  Decode(dcdSector, &dcd);
  if (dcd.dcdMagic != kDcdMagic || dcd.dcdOverFlag == 0) return false;
  const uint64_t area = clusterSize_ - kSectorSize;
  const uint64_t data = std::min<uint64_t>(dcd.dcdDataSize, area);
  // The handle reads entries in whole batches from the descriptor down.
  const uint64_t batches = (std::max<uint64_t>(dcd.dcdFrameCount, 1) + fieBatch_ - 1) / fieBatch_;
  const uint64_t entries = std::min<uint64_t>(batches * fieBatch_, area / kFieSize) * kFieSize;
  const uint64_t end = (data + kSectorSize - 1) / kSectorSize * kSectorSize;
  const uint64_t from = (area - entries) / kSectorSize * kSectorSize;
  if (end + kSkipAtLeast > from) return false;
  *dataEnd = static_cast<uint32_t>(end);
  *tailFrom = static_cast<uint32_t>(from);
  return true;
}

bool SorvReadSpans::ReadRun(Run& run, uint32_t first, uint32_t count, bool skipUnused) const {
  const uint64_t addr = SorvClusterAddr(SorvWorkGet(), first);
  uint8_t* const bytes = run.bytes.get();
  run.skippable = 0;
  if (!skipUnused) {
    // One read of it all; the descriptors tell whether skipping would pay.
    if (!SorvRead(addr, bytes, uint64_t{count} * clusterSize_)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t dataEnd, tailFrom;
      if (UsedParts(bytes + uint64_t{k + 1} * clusterSize_ - kSectorSize, &dataEnd, &tailFrom)) ++run.skippable;
      run.dataEnd[k] = run.tailFrom[k] = clusterSize_;
    }
    return true;
  }
  // Each cluster's descriptor first: it tells the parts in use.
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t dcdAt = uint64_t{k + 1} * clusterSize_ - kSectorSize;
    if (!SorvRead(addr + dcdAt, bytes + dcdAt, kSectorSize)) return false;
    if (UsedParts(bytes + dcdAt, &run.dataEnd[k], &run.tailFrom[k])) ++run.skippable;
  }
  // Then the parts in use, one read over each stretch without a skipped
  // space (a cluster's entries and the next one's payloads are adjacent).
  uint64_t from = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t base = uint64_t{k} * clusterSize_;
    if (run.dataEnd[k] >= run.tailFrom[k]) continue;
    const uint64_t to = base + run.dataEnd[k];
    if (to > from && !SorvRead(addr + from, bytes + from, to - from)) return false;
    from = base + run.tailFrom[k];
  }
  const uint64_t to = uint64_t{count} * clusterSize_;
  return SorvRead(addr + from, bytes + from, to - from);
}

bool SorvReadSpans::Keep(Run& run, uint32_t first, uint32_t count) {
  // A run read ahead was chosen a while before: the chain and the writers
  // are looked at again.
  // The next run reads each descriptor first when at least half of these
  // clusters had space enough to skip.
  skipUnused_ = run.skippable * 2 >= count;
  uint32_t kept = 0;
  while (kept < count && ClosedOnCard(run.bytes.get() + uint64_t{kept} * clusterSize_, clusterSize_) &&
         (kept == 0 || SorvCAENextGet(first + kept - 1) == int64_t{first} + kept) && !HeldByWriter(first + kept))
    ++kept;
  run.first = first;
  run.addr = SorvClusterAddr(SorvWorkGet(), first);
  run.len = uint64_t{kept} * clusterSize_;
  stalled_ = kept == 0;
  return kept > 0;
}

bool SorvReadSpans::Fill(uint32_t first) {
  Run& run = runs_[viewed_ == 0 ? 1 : 0];
  if (aheadRun_ >= 0) {
    const bool wanted = &runs_[aheadRun_] == &run && aheadFirst_ == first && !stalled_;
    const uint32_t count = aheadCount_;
    aheadRun_ = -1;
    if (ahead_.Wait() && wanted) return Keep(run, first, count);
  }
  const uint32_t count = RunFrom(first);
  if (count == 0 || !Reserve(run)) return false;
  run.len = 0;
  stalled_ = true;
  if (!ReadRun(run, first, count, skipUnused_)) return false;
  return Keep(run, first, count);
}

void SorvReadSpans::ReadAhead() {
  if (aheadRun_ >= 0 || viewed_ < 0 || runs_[viewed_].len == 0) return;
  const Run& current = runs_[viewed_];
  const int64_t next = SorvCAENextGet(current.first + static_cast<uint32_t>(current.len / clusterSize_) - 1);
  SorvWork_t* wk = SorvWorkGet();
  if (next < 0 || !wk || !SorvIsCluster(wk, static_cast<uint32_t>(next))) return;
  const int other = viewed_ ^ 1;
  Run& run = runs_[other];
  if (run.len != 0 && run.first == next) return;  // read already
  const uint32_t count = RunFrom(static_cast<uint32_t>(next));
  if (count == 0 || !Reserve(run)) return;
  run.len = 0;
  const bool skip = skipUnused_;
  if (!ahead_.Start([this, &run, next, count, skip] { return ReadRun(run, static_cast<uint32_t>(next), count, skip); }))
    return;
  aheadRun_ = other;
  aheadFirst_ = static_cast<uint32_t>(next);
  aheadCount_ = count;
}

void SorvReadSpans::DropReadAhead() {
  if (aheadRun_ < 0) return;
  aheadRun_ = -1;
  ahead_.Wait();
}

void SorvReadSpans::Clear() {
  DropReadAhead();
  runs_[0].len = 0;
  runs_[1].len = 0;
  stalled_ = false;
}

void SorvReadSpansReleaseSpares() {
  Spare gone[2];
  std::lock_guard<std::mutex> g(g_spareLock);
  std::swap(gone, g_spares);
}

}  // namespace tavrin
