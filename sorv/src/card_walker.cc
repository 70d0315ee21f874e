// card_walker.cc: the independent card walk. Offsets are those of the
// on-card records, read as little-endian fields.
#include "card_walker.h"

#include <cstring>

namespace tavrin {

namespace {

constexpr uint32_t kSec = 512;

class Walker {
 public:
  // Holds a reference, so the image must outlive the walker.
  explicit Walker(const std::vector<uint8_t>& img) : img_(img) {}
  WalkResult Run();

 private:
  // Reads past the image end return 0, which the checks below treat as empty, free or no cluster.
  uint32_t U32(uint64_t at) const {
    if (at + 4 > img_.size()) return 0;
    uint32_t v;
    std::memcpy(&v, img_.data() + at, 4);
    return v;
  }
  uint64_t U64(uint64_t at) const {
    if (at + 8 > img_.size()) return 0;
    uint64_t v;
    std::memcpy(&v, img_.data() + at, 8);
    return v;
  }
  uint8_t U8(uint64_t at) const { return at < img_.size() ? img_[at] : 0; }
  // Cluster 0 and any number at or past count_ are not clusters, so chain walks stop on markers or
  // zero.
  bool Cluster(uint32_t c) const { return c != 0 && c < count_; }
  // Table entries are 8 bytes each, prev then next, starting at byte cs_ (the first copy).
  uint32_t Prev(uint32_t c) const { return U32(cs_ + uint64_t{c} * 8); }
  uint32_t Next(uint32_t c) const { return U32(cs_ + uint64_t{c} * 8 + 4); }
  // A cluster's descriptor is its last sector. For example, with cs_=1048576, Desc(2)=3145216.
  uint64_t Desc(uint32_t c) const { return (uint64_t{c} + 1) * cs_ - kSec; }
  // Claims c for one chain. Reaching it a second time, or finding it free, sets crossed and
  // records the fault.
  bool Mark(uint32_t c, const char* what) {
    if (!Cluster(c)) return Fail(std::string(what) + ": not a cluster");
    if (seen_[c] || (Prev(c) == 0 && Next(c) == 0)) res_.crossed = true;
    if (seen_[c]) return Fail(std::string(what) + ": cluster " + std::to_string(c) + " on two chains");
    if (Prev(c) == 0 && Next(c) == 0) return Fail(std::string(what) + ": cluster " + std::to_string(c) + " is free");
    seen_[c] = 1;
    ++res_.reachable;
    return true;
  }
  bool Fail(const std::string& why) {
    res_.fault += res_.fault.empty() ? why : "; " + why;
    return false;
  }
  // The walk is bounded by count_ steps, so a cyclic next link ends as a loop fault. The callback
  // walks the subtree under each cluster.
  bool Chain(uint32_t first, const char* what, bool (Walker::*each)(uint32_t)) {
    uint32_t c = first;
    for (uint32_t n = 0; Cluster(c); ++n) {
      if (n > count_) return Fail(std::string(what) + ": loop");
      if (!Mark(c, what)) return Fail(std::string(what) + " from " + std::to_string(first) + " step " + std::to_string(n));
      if (each && !(this->*each)(c)) return false;
      c = Next(c);
    }
    return true;
  }
  bool Month(uint32_t t);
  bool Index(uint32_t i);
  bool Data(uint32_t) { return true; }

  const std::vector<uint8_t>& img_;
  uint64_t cs_ = 0;
  uint32_t count_ = 0;
  std::vector<uint8_t> seen_;
  WalkResult res_;
  uint64_t monthFlag_ = 0;
};

bool Walker::Month(uint32_t t) {
  const uint64_t d = Desc(t);
  // A month without descriptor magic holds no hours and is accepted as is.
  if (U32(d) != 0x08544344) return true;  // an empty month cluster
  monthFlag_ = U64(d + 4);
  const uint32_t from = U32(d + 16), to = U32(d + 20);
  if (from > to || to >= 744) return Fail("month range");
  // Only TIEs with the magic, the month's flag and a cluster reference are followed; the others
  // are skipped.
  for (uint32_t s = from; s <= to; ++s) {
    const uint64_t tie = uint64_t{t} * cs_ + uint64_t{s} * kSec;
    if (U32(tie) != 0x08544945 || U64(tie + 4) != monthFlag_ || !Cluster(U32(tie + 12))) continue;
    if (!Chain(U32(tie + 12), "index chain", &Walker::Index)) return false;
  }
  return true;
}

bool Walker::Index(uint32_t i) {
  const uint64_t d = Desc(i);
  if (U32(d) != 0x08494344) return true;
  const uint64_t flag = U64(d + 4);
  const uint32_t n = U32(d + 12);
  // Entries are one sector each, so their count must stay below the sectors per cluster.
  if (n >= cs_ / kSec) return Fail("index count");
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t sie = uint64_t{i} * cs_ + uint64_t{j} * kSec;
    if (U32(sie) != 0x08534945 || U64(sie + 4) != flag) continue;
    // Data clusters are only marked; their contents are never read.
    if (!Chain(U32(sie + 20), "data chain", &Walker::Data)) return false;
  }
  return true;
}

WalkResult Walker::Run() {
  if (img_.size() < kSec || U32(0) != 0x00084653) {
    Fail("header");
    return res_;
  }
  const uint32_t spc = U32(12);
  const uint8_t catNum = U8(19);
  count_ = U32(36);
  cs_ = uint64_t{spc} * kSec;
  if (spc < 745 || catNum < 1 || catNum > 4 || uint64_t{count_} * cs_ > img_.size()) {
    Fail("geometry");
    return res_;
  }
  res_.clusters = count_;
  seen_.assign(count_, 0);
  // Each table copy is rounded up to whole clusters. For example, count 1000 and cs_ 381440 need
  // 8000 bytes, which is 1 cluster; with catNum 2, reserved is 1+2+1=4.
  const uint32_t catClusters = static_cast<uint32_t>((uint64_t{count_} * 8 + cs_ - 1) / cs_);
  res_.reserved = 1 + catNum * catClusters + 1;
  // Free and bad clusters are counted from the table whether or not they are reachable.
  for (uint32_t c = 0; c < count_; ++c) {
    const uint32_t p = Prev(c), n = Next(c);
    if (p == 0 && n == 0) ++res_.free;
    if (p == 0xFFFFFFBF && n == 0xFFFFFFFB) ++res_.bad;
  }
  // ok reflects only the tree walk; the counters stay filled even when the walk fails.
  res_.ok = Chain(U32(40), "month chain", &Walker::Month);
  return res_;
}

}  // namespace

WalkResult WalkCard(const std::vector<uint8_t>& image) { return Walker(image).Run(); }

}  // namespace tavrin
