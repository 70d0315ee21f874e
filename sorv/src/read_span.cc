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
  for (Run& r : runs_) {
    GiveSpare(std::move(r.bytes), r.capacity);
    r = Run{};
  }
}

void SorvReadSpans::Configure(uint64_t bytes, uint32_t clusterSize) {
  maxClusters_ = clusterSize == 0 ? 0 : static_cast<uint32_t>(std::min(bytes, kReadSpanMaxBytes) / clusterSize);
  clusterSize_ = clusterSize;
  ReleaseRuns();
  viewed_ = -1;
  stalled_ = false;
}

int SorvReadSpans::Find(uint64_t addr, uint64_t len) const {
  for (int i = 0; i < 2; ++i) {
    const Run& r = runs_[i];
    if (r.len != 0 && addr >= r.addr && len <= r.len && addr - r.addr <= r.len - len) return i;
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

bool SorvReadSpans::Fill(uint32_t first) {
  SorvWork_t* wk = SorvWorkGet();
  if (!enabled() || stalled_ || !wk || clusterSize_ != wk->wkClusterSize || !SorvIsCluster(wk, first) || HeldByWriter(first))
    return false;
  uint32_t count = 1;
  while (count < maxClusters_ && SorvIsCluster(wk, first + count) &&
         SorvCAENextGet(first + count - 1) == int64_t{first} + count && !HeldByWriter(first + count))
    ++count;
  Run& run = runs_[viewed_ == 0 ? 1 : 0];
  if (!run.bytes) {
    run.capacity = uint64_t{maxClusters_} * clusterSize_;
    run.bytes = TakeSpare(&run.capacity);
    if (!run.bytes) run.bytes.reset(new (std::nothrow) uint8_t[run.capacity]);
    if (!run.bytes) return false;
  }
  run.len = 0;
  const uint64_t addr = SorvClusterAddr(wk, first);
  stalled_ = true;
  if (!SorvRead(addr, run.bytes.get(), uint64_t{count} * clusterSize_)) return false;
  uint32_t kept = 0;
  while (kept < count && ClosedOnCard(run.bytes.get() + uint64_t{kept} * clusterSize_, clusterSize_)) ++kept;
  run.addr = addr;
  run.len = uint64_t{kept} * clusterSize_;
  stalled_ = kept == 0;
  return kept > 0;
}

void SorvReadSpans::Clear() {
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
