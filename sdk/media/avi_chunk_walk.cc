// The chunk walk of avi_chunk_walk.h, and the search past damage for the
// next whole chunk. What passes for a whole chunk there is stricter than
// what the walk takes from a sound run, so that no damaged bytes are taken
// for one: at an even offset (chunks are padded to even lengths), the id of
// a stream the headers declare, of that stream's type; a size above 0 and
// no larger than the writer's largest chunk; the chunk within the file; and
// then either a picture whose data begins with the start code the writer
// puts before every unit (eight bytes of id and size before a start code
// are all but impossible inside the writer's H.264 data, whose units never
// end in a zero byte), or a chunk followed by the file's end or by a header
// the walk takes (a data chunk, JUNK or an index). A chunk that passes all
// but the last test makes the result unsure: it may be whole, and nothing
// past it may be cut.
#include "sdk/media/avi_chunk_walk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sdk/media/avi_bytes.h"
#include "sdk/media/avi_index_room.h"

namespace tavrin {
namespace {

constexpr uint64_t kMoviFourCCOffset = kAviMoviListOffset + 8;
constexpr uint64_t kMaxRiffFileBytes = 0xFFFFFFFFull + 8;
constexpr uint32_t kJunk = MakeFourCC('J', 'U', 'N', 'K');
constexpr uint64_t kChunkHeaderBytes = 8;
// The writer's largest chunk (AVIWriter::kMaxChunkBytes).
constexpr uint32_t kMaxResyncChunkBytes = 16u << 20;
constexpr size_t kScanBlockBytes = 64 * 1024;
// Ids of declared streams looked at closely in one walk: past it the walk
// gives up (unsure), so a file full of chunk ids cannot make it slow.
constexpr int kMaxCandidates = 1 << 16;

enum class ChunkKind { kOther, kVideo, kAudio };

// Data chunks are "<stream number>dc" (or "db") and "<stream number>wb".
ChunkKind KindOf(uint32_t id) {
  const char c[4] = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                     static_cast<char>(id >> 24)};
  if (c[0] < '0' || c[0] > '9' || c[1] < '0' || c[1] > '9') return ChunkKind::kOther;
  if (c[2] == 'd' && (c[3] == 'c' || c[3] == 'b')) return ChunkKind::kVideo;
  if (c[2] == 'w' && c[3] == 'b') return ChunkKind::kAudio;
  return ChunkKind::kOther;
}

// The kind of `id` when it names a stream the headers declare, of its type.
ChunkKind DeclaredKindOf(uint32_t id, const AviHeaderBlock& headers) {
  const ChunkKind kind = KindOf(id);
  if (kind == ChunkKind::kOther) return kind;
  const size_t stream = size_t(static_cast<uint8_t>(id) - '0') * 10 + (static_cast<uint8_t>(id >> 8) - '0');
  if (stream >= headers.streamTypes.size()) return ChunkKind::kOther;
  const uint32_t type = headers.streamTypes[stream];
  if (kind == ChunkKind::kVideo && type == kVids) return kind;
  if (kind == ChunkKind::kAudio && type == kAuds) return kind;
  return ChunkKind::kOther;
}

bool IsIndexToFileEnd(uint32_t id, uint32_t size, uint64_t at, uint64_t fileSize) {
  return id == kIdx1 && at + kChunkHeaderBytes + size >= fileSize;
}

enum class Candidate { kNone, kMaybe, kWhole };

class WholeChunkSearch {
 public:
  WholeChunkSearch(int fd, uint64_t fileSize, const AviHeaderBlock& headers)
      : fd_(fd), fileSize_(fileSize), headers_(headers) {}

  enum class Found { kChunk, kNothing, kUnsure, kReadError };

  // The first whole chunk after the damaged header at `damagedAt`, in *at.
  // One that would overlap that header's bytes (to be covered by JUNK)
  // makes it unsure.
  Found After(uint64_t damagedAt, uint64_t* at) {
    bool maybe = false;
    block_.resize(kScanBlockBytes + kChunkHeaderBytes);
    const uint8_t* block = block_.data();
    for (uint64_t base = damagedAt + 2; base + kChunkHeaderBytes <= fileSize_; base += kScanBlockBytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block_.size(), fileSize_ - base));
      if (!AviReadAllAt(fd_, block_.data(), n, base)) return Found::kReadError;
      for (size_t i = 0; i + kChunkHeaderBytes <= n && i < kScanBlockBytes; i += 2) {
        const uint32_t id = AviGet32(block + i);
        const ChunkKind kind = DeclaredKindOf(id, headers_);
        if (kind == ChunkKind::kOther) continue;
        if (++candidates_ > kMaxCandidates) return Found::kUnsure;
        const uint64_t here = base + i;
        const Candidate c = Check(here, kind, AviGet32(block + i + 4));
        if (c == Candidate::kNone) continue;
        if (here < damagedAt + kChunkHeaderBytes) return Found::kUnsure;
        if (c == Candidate::kWhole) {
          *at = here;
          return Found::kChunk;
        }
        maybe = true;
      }
    }
    return maybe ? Found::kUnsure : Found::kNothing;
  }

 private:
  Candidate Check(uint64_t at, ChunkKind kind, uint32_t size) {
    const uint64_t end = at + kChunkHeaderBytes + AviPadded(size);
    if (size == 0 || size > kMaxResyncChunkBytes || end > fileSize_) return Candidate::kNone;
    if (kind == ChunkKind::kVideo) {
      uint8_t d[4];
      if (size < 4 || !AviReadAllAt(fd_, d, sizeof d, at + kChunkHeaderBytes)) return Candidate::kNone;
      const bool startCode = d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1));
      return startCode ? Candidate::kWhole : Candidate::kNone;
    }
    if (end + kChunkHeaderBytes > fileSize_) return Candidate::kWhole;
    uint8_t next[kChunkHeaderBytes];
    if (!AviReadAllAt(fd_, next, sizeof next, end)) return Candidate::kMaybe;
    const uint32_t nextId = AviGet32(next);
    const uint32_t nextSize = AviGet32(next + 4);
    const bool walkable = DeclaredKindOf(nextId, headers_) != ChunkKind::kOther ||
                          (nextId == kJunk && end + kChunkHeaderBytes + AviPadded(nextSize) <= fileSize_) ||
                          IsIndexToFileEnd(nextId, nextSize, end, fileSize_);
    return walkable ? Candidate::kWhole : Candidate::kMaybe;
  }

  const int fd_;
  const uint64_t fileSize_;
  const AviHeaderBlock& headers_;
  int candidates_ = 0;
  std::vector<uint8_t> block_;
};

}  // namespace

bool IsAviVideoChunkId(uint32_t id) { return KindOf(id) == ChunkKind::kVideo; }

bool WalkAviChunks(int fd, uint64_t fileSize, const AviHeaderBlock& headers, const AviChunkVisitor& visit,
                   AviChunkWalk* out) {
  using End = AviChunkWalk::End;
  AviChunkWalk w;
  WholeChunkSearch search(fd, fileSize, headers);
  // The chunk taken last is seen only once the walk has gone past it: when
  // damage follows it and a whole chunk begins inside it, its size was the
  // damage (it reached over the chunks after it), and it is not taken.
  struct Taken {
    uint32_t id = 0;
    uint64_t at = 0;
    uint32_t size = 0;
    ChunkKind kind = ChunkKind::kOther;
    uint64_t endBefore = kAviDataOffset;  // w.end before it was taken
  };
  std::optional<Taken> last;
  const auto seeLast = [&] {
    if (last) visit(last->id, last->at, last->size);
    last.reset();
  };
  uint64_t pos = kAviDataOffset;
  for (; pos + kChunkHeaderBytes <= fileSize;) {
    uint8_t h[kChunkHeaderBytes];
    if (!AviReadAllAt(fd, h, sizeof h, pos)) return false;
    const uint32_t id = AviGet32(h);
    const uint32_t size = AviGet32(h + 4);
    const ChunkKind kind = KindOf(id);
    const uint64_t end = pos + kChunkHeaderBytes + AviPadded(size);
    if (id == kJunk && end <= fileSize) {
      seeLast();
      pos = end;
      continue;
    }
    if (IsIndexToFileEnd(id, size, pos, fileSize)) {
      w.endedAt = End::kIndex;
      break;
    }
    if (kind != ChunkKind::kOther && end <= fileSize) {
      const uint64_t count = uint64_t{w.video} + w.audio + 1;
      if (end + AviIndexRoom::kIndexHeaderBytes + AviIndexRoom::kIndexEntryBytes * count > kMaxRiffFileBytes) {
        w.endedAt = End::kSizeLimit;
        break;
      }
      seeLast();
      last = Taken{id, pos, size, kind, w.end};
      (kind == ChunkKind::kVideo ? w.video : w.audio)++;
      w.end = pos = end;
      continue;
    }
    // Damage, or the last chunk cut short by the file's end: whole chunks
    // after it tell the one from the other. Right after a chunk, the search
    // begins inside that chunk, in case its size was what was damaged.
    const bool rightAfterLast = last && w.end == pos;
    uint64_t next = 0;
    const WholeChunkSearch::Found found = search.After(rightAfterLast ? last->at : pos, &next);
    if (found == WholeChunkSearch::Found::kReadError) return false;
    if (found == WholeChunkSearch::Found::kChunk && rightAfterLast && next < pos) {
      (last->kind == ChunkKind::kVideo ? w.video : w.audio)--;
      w.end = last->endBefore;
      w.damaged.push_back({last->at, next});
      last.reset();
      pos = next;
      continue;
    }
    // A JUNK header over the damage must not reach the chunk after it.
    if (found == WholeChunkSearch::Found::kChunk && next >= pos + kChunkHeaderBytes) {
      seeLast();
      w.damaged.push_back({pos, next});
      pos = next;
      continue;
    }
    if (found != WholeChunkSearch::Found::kNothing) {
      w.endedAt = End::kUnsure;
    } else {
      w.endedAt = kind != ChunkKind::kOther ? End::kFileEnd : End::kDamageToFileEnd;
    }
    break;
  }
  seeLast();
  w.endedAtOffset = std::min(pos, fileSize);
  // Stretches past the last whole chunk cover nothing kept.
  while (!w.damaged.empty() && w.damaged.back().from >= w.end) w.damaged.pop_back();
  *out = std::move(w);
  return true;
}

}  // namespace tavrin
