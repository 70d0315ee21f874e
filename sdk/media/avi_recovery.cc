// Finishing working recordings left by a writer that never reached Stop.
// The file is outside input: every size and offset in it is bounded by the
// file's length before use, and nothing is read past it. The repair is done
// in place and can be cut and run again: the walk over the chunks stops at
// the index a cut repair already appended, and the file keeps its working
// name until it is whole and synced.
#include "sdk/media/avi_recovery.h"

#include <fcntl.h>
#include <stdio.h>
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

#include "base/logging.h"
#include "sdk/media/avi_format.h"

namespace tavrin {
namespace {

constexpr char kTag[] = "AviRecovery|";
// Where the fixed layout puts what Stop fills in.
constexpr uint64_t kRiffSizeAt = 4;
constexpr uint64_t kHdrlSizeAt = 16;
constexpr uint64_t kAvihAt = 24;
constexpr uint64_t kMainHeaderAt = 32;
constexpr uint64_t kTotalFramesAt = kMainHeaderAt + 16;
constexpr uint64_t kStreamLengthInHeader = 32;  // dwLength within a stream header
constexpr uint64_t kMoviFourCCOffset = kAviMoviListOffset + 8;
constexpr uint64_t kMaxRiffFileBytes = 0xFFFFFFFFull + 8;
constexpr uint64_t kIndexEntryBytes = 16;
constexpr size_t kIndexBlockEntries = 4096;
constexpr int64_t kMicrosPerSecond = 1000000;
// Directory entries looked at: a folder of junk cannot make the start slow.
constexpr size_t kMaxEntries = 100000;

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Padded(uint64_t size) { return size + (size & 1); }

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now and says whether the close reported no error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// pread or pwrite until all of it is done; false on an error or at the
// end of the file.
template <class Transfer, class Byte>
bool WholeAt(Transfer transfer, int fd, Byte* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = transfer(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}
bool ReadAt(int fd, uint8_t* data, size_t size, uint64_t at) { return WholeAt(pread, fd, data, size, at); }
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t at) { return WholeAt(pwrite, fd, data, size, at); }

bool Put32At(int fd, uint64_t at, uint32_t value) {
  uint8_t b[4];
  Put32(b, value);
  return WriteAt(fd, b, sizeof b, at);
}

// What the headers say and where Stop's fields are.
struct Headers {
  uint32_t microsPerFrame = 0;
  std::vector<uint64_t> videoLengthAt;
  std::vector<uint64_t> audioLengthAt;
};

// The fixed header block of avi_format.h, checked field by field.
bool ParseHeaders(const uint8_t* h, Headers* out) {
  if (Get32(h) != kRiff || Get32(h + 8) != kAvi || Get32(h + 12) != kList || Get32(h + 20) != kHdrl ||
      Get32(h + kAvihAt) != kAvih || Get32(h + kAviMoviListOffset) != kList ||
      Get32(h + kAviMoviListOffset + 8) != kMovi) {
    return false;
  }
  const uint64_t hdrlEnd = kHdrlSizeAt + 4 + Padded(Get32(h + kHdrlSizeAt));
  const uint32_t avihSize = Get32(h + kAvihAt + 4);
  if (hdrlEnd > kAviMoviListOffset || avihSize < kAviMainHeaderSize) return false;
  out->microsPerFrame = Get32(h + kMainHeaderAt);
  for (uint64_t pos = kMainHeaderAt + Padded(avihSize); pos + 12 <= hdrlEnd;) {
    const uint64_t listEnd = pos + 8 + Padded(Get32(h + pos + 4));
    if (listEnd > hdrlEnd) return false;
    if (Get32(h + pos) == kList && Get32(h + pos + 8) == kStrl) {
      const uint64_t strh = pos + 12;
      if (strh + 8 + kAviStreamHeaderSize > listEnd || Get32(h + strh) != kStrh ||
          Get32(h + strh + 4) < kAviStreamHeaderSize) {
        return false;
      }
      const uint32_t type = Get32(h + strh + 8);
      const uint64_t lengthAt = strh + 8 + kStreamLengthInHeader;
      if (type == kVids) out->videoLengthAt.push_back(lengthAt);
      if (type == kAuds) out->audioLengthAt.push_back(lengthAt);
    }
    pos = listEnd;
  }
  return true;
}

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

struct Chunks {
  uint64_t end = kAviDataOffset;  // past the last whole chunk
  uint32_t video = 0;
  uint32_t audio = 0;
};

// Walks the whole data chunks from the first one; `visit(id, offset, size)`
// sees each. Stops at the first chunk cut short, at anything that is not a
// data chunk (an index appended by a cut repair), and where the index would
// take the file past what 32-bit sizes describe.
template <class Visit>
bool WalkChunks(int fd, uint64_t fileSize, Chunks* out, Visit visit) {
  Chunks c;
  for (uint64_t pos = kAviDataOffset; pos + 8 <= fileSize;) {
    uint8_t h[8];
    if (!ReadAt(fd, h, sizeof h, pos)) return false;
    const uint32_t id = Get32(h);
    const uint32_t size = Get32(h + 4);
    const ChunkKind kind = KindOf(id);
    const uint64_t end = pos + 8 + Padded(size);
    const uint64_t count = uint64_t{c.video} + c.audio + 1;
    if (kind == ChunkKind::kOther || end > fileSize ||
        end + 8 + kIndexEntryBytes * count > kMaxRiffFileBytes) {
      break;
    }
    visit(id, static_cast<uint32_t>(pos - kMoviFourCCOffset), size);
    if (kind == ChunkKind::kVideo) ++c.video;
    if (kind == ChunkKind::kAudio) ++c.audio;
    c.end = pos = end;
  }
  *out = c;
  return true;
}

// The index after the last whole chunk, and the sizes and counts in the
// headers, as the writer's Close puts them; then synced.
bool FinishInPlace(int fd, const Headers& headers, const Chunks& chunks) {
  const uint64_t entries = uint64_t{chunks.video} + chunks.audio;
  if (ftruncate(fd, static_cast<off_t>(chunks.end)) != 0) return false;
  uint8_t idxHeader[8];
  Put32(idxHeader, kIdx1);
  Put32(idxHeader + 4, static_cast<uint32_t>(kIndexEntryBytes * entries));
  if (!WriteAt(fd, idxHeader, sizeof idxHeader, chunks.end)) return false;
  std::vector<uint8_t> block;
  block.reserve(kIndexBlockEntries * kIndexEntryBytes);
  uint64_t writeAt = chunks.end + 8;
  bool ok = true;
  const auto flush = [&] {
    ok = ok && WriteAt(fd, block.data(), block.size(), writeAt);
    writeAt += block.size();
    block.clear();
  };
  Chunks again;
  if (!WalkChunks(fd, chunks.end, &again, [&](uint32_t id, uint32_t offset, uint32_t size) {
        uint8_t e[kIndexEntryBytes];
        Put32(e, id);
        Put32(e + 4, 0);
        Put32(e + 8, offset);
        Put32(e + 12, size);
        block.insert(block.end(), e, e + sizeof e);
        if (block.size() >= kIndexBlockEntries * kIndexEntryBytes) flush();
      })) {
    return false;
  }
  flush();
  if (!ok || again.end != chunks.end) return false;
  const uint64_t fileLength = writeAt;
  ok = Put32At(fd, kAviMoviListOffset + 4, static_cast<uint32_t>(chunks.end - kMoviFourCCOffset)) &&
       Put32At(fd, kTotalFramesAt, chunks.video) &&
       Put32At(fd, kRiffSizeAt, static_cast<uint32_t>(fileLength - 8));
  for (uint64_t at : headers.videoLengthAt) ok = ok && Put32At(fd, at, chunks.video);
  for (uint64_t at : headers.audioLengthAt) ok = ok && Put32At(fd, at, chunks.audio);
  return ok && fsync(fd) == 0;
}

// Renames without replacing a recording already there.
bool RenameNew(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: look first.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

enum class Outcome { kFinished, kRemoved, kKept };

Outcome FinishOne(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  ScopedFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot open " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint8_t header[kAviDataOffset];
  Headers headers;
  Chunks chunks;
  const bool headersWhole = fileSize >= kAviDataOffset && ReadAt(fd.get(), header, sizeof header, 0) &&
                            ParseHeaders(header, &headers);
  if (headersWhole && !WalkChunks(fd.get(), fileSize, &chunks, [](uint32_t, uint32_t, uint32_t) {})) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot read " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  if (headersWhole && headers.videoLengthAt.empty()) {
    // Not a recording of pictures: nothing here to finish it by.
    TAVRIN_LOG(LS_WARNING) << kTag << "left " << path << " as it is: no video stream";
    return Outcome::kKept;
  }
  if (!headersWhole || chunks.video == 0) {
    std::error_code error;
    std::filesystem::remove(path, error);
    TAVRIN_LOG(LS_INFO) << kTag << "removed " << path << ", which holds no whole picture";
    return error ? Outcome::kKept : Outcome::kRemoved;
  }
  if (!FinishInPlace(fd.get(), headers, chunks) || !fd.Close()) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot finish " << path << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  // Named as the camera role names a finished part: the second it began
  // and the length its pictures play at the header's rate, at least 1.
  const std::string start = name.substr(0, name.find('_'));
  const int64_t span = (int64_t{chunks.video} * headers.microsPerFrame + kMicrosPerSecond / 2) / kMicrosPerSecond;
  const std::string finalPath = dir + "/" + start + "-" + std::to_string(std::max<int64_t>(1, span)) + ".avi";
  if (!RenameNew(path, finalPath)) {
    TAVRIN_LOG(LS_ERROR) << kTag << "cannot name " << path << " " << finalPath << ": " << std::strerror(errno);
    return Outcome::kKept;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "finished " << finalPath << " from " << chunks.video << " pictures";
  return Outcome::kFinished;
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
