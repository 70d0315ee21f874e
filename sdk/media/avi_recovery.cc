// Finishing working recordings left by a writer that never reached Stop.
// The file is outside input: every size and offset in it is bounded by the
// file's length before use, and nothing is read past it. The repair is done
// in place and can be cut and run again: the walk over the chunks
// (avi_chunk_walk.h) passes over the JUNK a cut repair laid over damaged
// bytes and stops at the index it appended, and the file keeps its working
// name until it is whole and synced. A file is touched only under its
// flock, which a live writer holds (avi_file.h), or where the file system
// has no locks, and only when it has no other name (a hard link) that
// would carry the change elsewhere.
#include "sdk/media/avi_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/disk_full.h"
#include "base/logging.h"
#include "base/scoped_fd.h"
#include "sdk/media/avi_bytes.h"
#include "sdk/media/avi_chunk_walk.h"
#include "sdk/media/avi_format.h"
#include "sdk/media/avi_header_block.h"
#include "sdk/media/avi_index_room.h"
#include "sdk/media/recording_part_name.h"

namespace tavrin {
namespace {

constexpr char kTag[] = "AviRecovery|";
constexpr uint64_t kMoviFourCCOffset = kAviMoviListOffset + 8;
constexpr uint32_t kJunk = MakeFourCC('J', 'U', 'N', 'K');
constexpr uint64_t kIndexEntryBytes = AviIndexRoom::kIndexEntryBytes;
constexpr size_t kIndexBlockEntries = 4096;
constexpr int64_t kMicrosPerSecond = 1000000;
// Directory entries looked at: a folder of junk cannot make the start slow.
constexpr size_t kMaxEntries = 100000;

bool Put32At(int fd, uint64_t at, uint32_t value) {
  uint8_t b[4];
  AviPut32(b, value);
  int error = 0;
  return AviWriteAllAt(fd, b, sizeof b, at, &error) == sizeof b;
}

uint32_t MoviOffset(uint64_t at) { return static_cast<uint32_t>(at - kMoviFourCCOffset); }

// The index of `chunks` after the last of them. False when a write failed,
// with its errno in *error and in *reached where it got to.
bool WriteIndex(int fd, const AviHeaderBlock& headers, const AviChunkWalk& chunks, uint64_t* reached, int* error) {
  std::vector<uint8_t> block;
  block.reserve(kIndexBlockEntries * kIndexEntryBytes);
  block.resize(AviIndexRoom::kIndexHeaderBytes);
  AviPut32(block.data(), kIdx1);
  AviPut32(block.data() + 4, static_cast<uint32_t>(kIndexEntryBytes * (uint64_t{chunks.video} + chunks.audio)));
  uint64_t writeAt = chunks.end;
  bool ok = true;
  const auto flush = [&] {
    if (ok) {
      const size_t written = AviWriteAllAt(fd, block.data(), block.size(), writeAt, error);
      ok = written == block.size();
      writeAt += written;
    }
    block.clear();
  };
  AviChunkWalk again;
  const bool walked = WalkAviChunks(fd, chunks.end, headers, [&](uint32_t id, uint64_t at, uint32_t size) {
    uint8_t e[kIndexEntryBytes];
    AviPut32(e, id);
    AviPut32(e + 4, 0);
    AviPut32(e + 8, MoviOffset(at));
    AviPut32(e + 12, size);
    block.insert(block.end(), e, e + sizeof e);
    if (block.size() >= kIndexBlockEntries * kIndexEntryBytes) flush();
  }, &again);
  if (!walked && ok) *error = errno;
  flush();
  *reached = writeAt;
  // The damaged stretches are covered by now: the walk must see the same chunks.
  const bool same = again.end == chunks.end && again.video == chunks.video && again.audio == chunks.audio;
  if (ok && walked && !same) *error = EIO;
  return ok && walked && same;
}

// Where a shorter index fits when the whole one did not (a full disk):
// the run of chunks whose index ends within what the failed write reached.
bool ChunksWithRoom(int fd, const AviHeaderBlock& headers, const AviChunkWalk& chunks, uint64_t reached,
                    AviChunkWalk* out) {
  AviIndexRoom room(reached);
  AviChunkWalk walked;
  if (!WalkAviChunks(fd, chunks.end, headers, [&room](uint32_t id, uint64_t at, uint32_t size) {
        room.Take(MoviOffset(at), size, IsAviVideoChunkId(id));
      }, &walked) ||
      !room.HoldsAPicture()) {
    return false;
  }
  out->end = room.end();
  out->video = room.video();
  out->audio = room.audio();
  return true;
}

// Lays a JUNK chunk over each damaged stretch, so that readers walking the
// chunks pass over it to the whole chunks after it.
bool CoverDamage(int fd, const AviChunkWalk& chunks, int* error) {
  for (const AviDamagedStretch& d : chunks.damaged) {
    uint8_t h[8];
    AviPut32(h, kJunk);
    AviPut32(h + 4, static_cast<uint32_t>(d.to - d.from - 8));
    if (AviWriteAllAt(fd, h, sizeof h, d.from, error) != sizeof h) return false;
  }
  return true;
}

// The index after the last whole chunk, and the sizes and counts in the
// headers, as the writer's Close puts them; then synced. Damaged stretches
// between whole chunks are covered first, never cut. On a full disk the
// chunks at the end are cut until the index of the rest fits
// (avi_index_room.h); *chunks says what the file holds then. When not even
// that fits, the file is left ending with its whole chunks.
bool FinishInPlace(int fd, const AviHeaderBlock& headers, AviChunkWalk* chunks) {
  int coverError = 0;
  if (!CoverDamage(fd, *chunks, &coverError)) {
    errno = coverError;
    return false;
  }
  for (;;) {
    if (ftruncate(fd, static_cast<off_t>(chunks->end)) != 0) return false;
    uint64_t reached = 0;
    int error = 0;
    if (WriteIndex(fd, headers, *chunks, &reached, &error)) break;
    AviChunkWalk shorter;
    if (!IsDiskFullError(error) || !ChunksWithRoom(fd, headers, *chunks, reached, &shorter)) {
      // Left ending with its whole chunks (were the cut to fail, a later
      // walk would stop at what was written of the index).
      [[maybe_unused]] const int trimmed = ftruncate(fd, static_cast<off_t>(chunks->end));
      errno = error;
      return false;
    }
    TAVRIN_LOG(LS_WARNING) << kTag << "no room for the index: " << shorter.video << " of " << chunks->video
                           << " pictures kept";
    *chunks = shorter;
  }
  const uint64_t fileLength =
      chunks->end + AviIndexRoom::kIndexHeaderBytes + kIndexEntryBytes * (uint64_t{chunks->video} + chunks->audio);
  bool ok = Put32At(fd, kAviMoviListOffset + 4, static_cast<uint32_t>(chunks->end - kMoviFourCCOffset)) &&
            Put32At(fd, kAviTotalFramesAt, chunks->video) &&
            Put32At(fd, kAviRiffSizeAt, static_cast<uint32_t>(fileLength - 8));
  for (uint64_t at : headers.videoLengthAt) ok = ok && Put32At(fd, at, chunks->video);
  for (uint64_t at : headers.audioLengthAt) ok = ok && Put32At(fd, at, chunks->audio);
  return ok && fsync(fd) == 0;
}

enum class Outcome { kFinished, kRemoved, kKept };

Outcome Keep(const std::string& path, const char* why) {
  TAVRIN_LOG(LS_WARNING) << kTag << "left " << path << " as it is: " << why;
  return Outcome::kKept;
}

Outcome Remove(const std::string& path, const char* what) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot remove " << path << ": " << error.message();
    return Outcome::kKept;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "removed " << path << ", which holds " << what;
  return Outcome::kRemoved;
}

// Finishes the file open in `fd` (locked) and names it as the camera role
// names a finished part: the second it began and the length its pictures
// play at the header's rate, at least 1.
Outcome FinishAndName(ScopedFd& fd, const std::string& dir, const std::string& name, const AviHeaderBlock& headers,
                      AviChunkWalk chunks) {
  const std::string path = dir + "/" + name;
  if (!FinishInPlace(fd.get(), headers, &chunks)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot finish " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  const int64_t start = std::stoll(name.substr(0, name.find('_')));
  const int64_t span = (int64_t{chunks.video} * headers.microsPerFrame + kMicrosPerSecond / 2) / kMicrosPerSecond;
  // Named while still locked: no other recovery takes it up meanwhile.
  const std::string finalPath = NameRecordingPart(path, dir, start, span, kTag);
  if (finalPath.empty()) {
    const int error = errno;
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot name " << path << " " << dir << "/"
                         << RecordingPartFileName(start, std::max<int64_t>(1, span))
                         << (error == EEXIST ? " nor any later start within its length" : "") << ": "
                         << std::strerror(error);
    return Outcome::kKept;
  }
  fd.Close();
  TAVRIN_LOG(LS_INFO) << kTag << "finished " << finalPath << " from " << chunks.video << " pictures";
  return Outcome::kFinished;
}

Outcome FinishOne(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  ScopedFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot open " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  // A change through another name would reach a file outside the folder.
  if (st.st_nlink > 1) return Keep(path, "it has other names");
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Keep(path, "it is locked, perhaps being written");
    // A file system without locks: the writer records without one too.
    TAVRIN_LOG(LS_WARNING) << kTag << "cannot lock " << path << " (" << std::strerror(errno)
                           << "), finished without the lock";
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint8_t header[kAviDataOffset];
  const size_t headerBytes = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof header));
  if (!AviReadAllAt(fd.get(), header, headerBytes, 0)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot read " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  AviHeaderBlock headers;
  if (headerBytes < kAviDataOffset || !ParseAviHeaderBlock(header, &headers)) {
    // A writer stopped while writing its headers leaves their start.
    if (fileSize <= kAviDataOffset && IsWriterHeaderStart(header, fileSize)) {
      return Remove(path, "only the start of a recording's headers");
    }
    return Keep(path, "its headers are not a recording's");
  }
  // Not a recording of pictures: nothing here to finish it by.
  if (headers.videoLengthAt.empty()) return Keep(path, "no video stream");
  AviChunkWalk chunks;
  if (!WalkAviChunks(fd.get(), fileSize, headers, [](uint32_t, uint64_t, uint32_t) {}, &chunks)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot read " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  using End = AviChunkWalk::End;
  if (chunks.video == 0) {
    // Whole pictures may lie past what the walk could read.
    if (chunks.endedAt != End::kFileEnd || !chunks.damaged.empty()) {
      return Keep(path, "no whole picture before a damaged chunk");
    }
    return Remove(path, "no whole picture");
  }
  // Finishing it would cut what may be whole pictures.
  if (chunks.endedAt == End::kUnsure) return Keep(path, "what follows a damaged chunk may be whole pictures");
  if (!chunks.damaged.empty()) {
    uint64_t bytes = 0;
    for (const AviDamagedStretch& d : chunks.damaged) bytes += d.to - d.from;
    TAVRIN_LOG(LS_WARNING) << kTag << path << ": " << chunks.damaged.size() << " damaged stretches ("
                           << bytes << " bytes, the first at " << chunks.damaged.front().from
                           << ") covered, the whole chunks after them kept";
  }
  if (chunks.endedAt == End::kDamageToFileEnd) {
    TAVRIN_LOG(LS_WARNING) << kTag << path << ": damaged from " << chunks.endedAtOffset
                           << " to its end with no whole chunk, cut there";
  }
  return FinishAndName(fd, dir, name, headers, chunks);
}

}  // namespace

bool IsWorkingRecordingName(const std::string& name) {
  const size_t underscore = name.find('_');
  const std::string second = name.substr(0, underscore);
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(second) || std::stoll(second) > INT32_MAX) return false;
  return underscore == std::string::npos || digits(name.substr(underscore + 1));
}

LeftoverRecordings FinishLeftoverRecordings(const std::string& dir) {
  LeftoverRecordings result;
  std::error_code error;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(dir, error);
  size_t seen = 0;
  for (; !error && it != std::filesystem::directory_iterator() && ++seen <= kMaxEntries; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (IsWorkingRecordingName(name) && it->symlink_status(typeError).type() == std::filesystem::file_type::regular)
      names.push_back(name);
  }
  for (const std::string& name : names) {
    switch (FinishOne(dir.empty() ? std::string(".") : dir, name)) {
      case Outcome::kFinished:
        ++result.finished;
        break;
      case Outcome::kRemoved:
        ++result.removed;
        break;
      case Outcome::kKept:
        ++result.kept;
        break;
    }
  }
  return result;
}

}  // namespace tavrin
