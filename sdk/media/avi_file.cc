/*
 * Writes and reads AVI recordings through one object whose public methods each take fileLock_,
 * with the *Locked helpers expecting it held. To write, CreateVideoStream and/or CreateAudioStream
 * record the stream headers, Create builds the whole header block, opens the file under an
 * exclusive flock and writes the headers, and WriteVideo/WriteAudio then append chunks at
 * writePosition_ with positional writes while noting an index entry for each. Close writes the
 * idx1 index after the last whole chunk and patches the sizes and counts in the headers in place.
 * To read, Open checks the RIFF/AVI header, parses the header list and stops at the first chunk of
 * the movi list, from where ReadVideo hands out the video stream's chunks one by one, optionally
 * starting over. ResetLocked returns the object to its closed state between uses.
 */
#include "sdk/media/avi_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/disk_full.h"
#include "base/logging.h"
#include "sdk/codec/codec_trace.h"
#include "sdk/media/avi_bytes.h"
#include "sdk/media/avi_index_room.h"

namespace tavrin {
namespace {

constexpr webrtc::TraceModule kModule = webrtc::kTraceVideo;
constexpr uint32_t kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t kStrd = MakeFourCC('s', 't', 'r', 'd');
constexpr uint32_t kStrn = MakeFourCC('s', 't', 'r', 'n');
constexpr uint32_t kJunk = MakeFourCC('J', 'U', 'N', 'K');
// Codec handler whose codec data goes inside the strf chunk after the bitmap header rather than in
// a strd chunk.
constexpr uint32_t kM4s2 = MakeFourCC('M', '4', 'S', '2');
// Handler of uncompressed pictures, whose chunks get the "db" id instead of "dc".
constexpr uint32_t kI420 = MakeFourCC('I', '4', '2', '0');
// Offset of the "movi" FourCC: index offsets count from it.
constexpr uint32_t kMoviFourCCOffset = kAviMoviListOffset + 8;
// The RIFF size field is 32 bits and counts the bytes after the first 8, so this is the longest
// file it can describe.
constexpr uint64_t kMaxRiffFileBytes = 0xFFFFFFFFull + 8;
constexpr int kMaxStreams = 100;  // chunk ids carry the stream number in two digits

// Little-endian serialisation of the header records.
class Bytes {
 public:
  // Least significant byte first: 0x11223344 goes out as 44 33 22 11.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
  }
  void Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  }
  // Starts a chunk or list: returns where its size goes.
  size_t Open(uint32_t id) {
    U32(id);
    U32(0);
    return data.size() - 4;
  }
  // The size counts the bytes after the size field: Open on an empty buffer writes 8 bytes and
  // returns 4, and after 10 more bytes the size written is 18 - 4 - 4 = 10.
  void CloseAt(size_t sizePos) { Put32At(sizePos, static_cast<uint32_t>(data.size() - sizePos - 4)); }
  void Put32At(size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[pos + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> data;
};

// The 14 fields in the order of the avih record, 56 bytes in all.
void PutMainHeader(Bytes& b, const AviMainHeader& h) {
  for (uint32_t v : {h.dwMicroSecPerFrame, h.dwMaxBytesPerSec, h.dwPaddingGranularity, h.dwFlags,
                     h.dwTotalFrames, h.dwInitialFrames, h.dwStreams, h.dwSuggestedBufferSize,
                     h.dwWidth, h.dwHeight, h.dwReserved[0], h.dwReserved[1], h.dwReserved[2],
                     h.dwReserved[3]}) {
    b.U32(v);
  }
}

// Returns the position of dwLength inside `b`.
size_t PutStreamHeader(Bytes& b, const AviStreamHeader& h) {
  b.U32(h.fccType);
  b.U32(h.fccHandler);
  b.U32(h.dwFlags);
  b.U16(h.wPriority);
  b.U16(h.wLanguage);
  b.U32(h.dwInitialFrames);
  b.U32(h.dwScale);
  b.U32(h.dwRate);
  b.U32(h.dwStart);
  // Kept so Close can patch dwLength in place with the number of chunks written.
  const size_t lengthPos = b.data.size();
  b.U32(h.dwLength);
  b.U32(h.dwSuggestedBufferSize);
  b.U32(h.dwQuality);
  b.U32(h.dwSampleSize);
  // Twelve 32-bit and two 16-bit fields are 52 bytes; with these four 16-bit values the record is
  // 56 bytes, the layout ParseStreamHeader reads back.
  b.U16(static_cast<uint16_t>(h.rcFrame.left));
  b.U16(static_cast<uint16_t>(h.rcFrame.top));
  b.U16(static_cast<uint16_t>(h.rcFrame.right));
  b.U16(static_cast<uint16_t>(h.rcFrame.bottom));
  return lengthPos;
}

// 40 bytes, the layout ParseBitmapHeader reads back.
void PutBitmapHeader(Bytes& b, const BitmapInfoHeader& h) {
  b.U32(h.biSize);
  b.U32(static_cast<uint32_t>(h.biWidth));
  b.U32(static_cast<uint32_t>(h.biHeight));
  b.U16(h.biPlanes);
  b.U16(h.biBitCount);
  b.U32(h.biCompression);
  b.U32(h.biSizeImage);
  b.U32(static_cast<uint32_t>(h.biXPelsPerMeter));
  b.U32(static_cast<uint32_t>(h.biYPelsPerMeter));
  b.U32(h.biClrUsed);
  b.U32(h.biClrImportant);
}

// 18 bytes, cbSize included.
void PutWaveFormat(Bytes& b, const WaveFormatEx& f) {
  b.U16(f.wFormatTag);
  b.U16(f.nChannels);
  b.U32(f.nSamplesPerSec);
  b.U32(f.nAvgBytesPerSec);
  b.U16(f.nBlockAlign);
  b.U16(f.wBitsPerSample);
  b.U16(f.cbSize);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads 56 bytes from `p`, in the order PutStreamHeader writes them.
AviStreamHeader ParseStreamHeader(const uint8_t* p) {
  AviStreamHeader h;
  h.fccType = AviGet32(p);
  h.fccHandler = AviGet32(p + 4);
  h.dwFlags = AviGet32(p + 8);
  h.wPriority = Get16(p + 12);
  h.wLanguage = Get16(p + 14);
  h.dwInitialFrames = AviGet32(p + 16);
  h.dwScale = AviGet32(p + 20);
  h.dwRate = AviGet32(p + 24);
  h.dwStart = AviGet32(p + 28);
  h.dwLength = AviGet32(p + 32);
  h.dwSuggestedBufferSize = AviGet32(p + 36);
  h.dwQuality = AviGet32(p + 40);
  h.dwSampleSize = AviGet32(p + 44);
  h.rcFrame.left = static_cast<int16_t>(Get16(p + 48));
  h.rcFrame.top = static_cast<int16_t>(Get16(p + 50));
  h.rcFrame.right = static_cast<int16_t>(Get16(p + 52));
  h.rcFrame.bottom = static_cast<int16_t>(Get16(p + 54));
  return h;
}

// Reads 40 bytes from `p`.
BitmapInfoHeader ParseBitmapHeader(const uint8_t* p) {
  BitmapInfoHeader h;
  h.biSize = AviGet32(p);
  h.biWidth = static_cast<int32_t>(AviGet32(p + 4));
  h.biHeight = static_cast<int32_t>(AviGet32(p + 8));
  h.biPlanes = Get16(p + 12);
  h.biBitCount = Get16(p + 14);
  h.biCompression = AviGet32(p + 16);
  h.biSizeImage = AviGet32(p + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(AviGet32(p + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(AviGet32(p + 28));
  h.biClrUsed = AviGet32(p + 32);
  h.biClrImportant = AviGet32(p + 36);
  return h;
}

// Error to both the engine trace and the SDK log.
#define AVI_ERROR(text)                                       \
  do {                                                        \
    CODEC_TRACE(::tavrin::webrtc::kTraceError, kModule, text); \
    TAVRIN_LOG(LS_ERROR) << "AVIFILE|" << text;               \
  } while (0)

// Opens `fileName` for writing under an exclusive flock, taken before a
// byte is written: the recovery of left-over recordings (avi_recovery.h)
// leaves alone a working file it cannot lock. A file of that name is
// truncated only once the lock is held. 0, or AviFile::kCreateNameTaken
// when the name is another's (it exists and `exclusive`, another holds its
// lock, or it was removed before the lock was taken), or -1.
int32_t OpenLockedForWriting(const char* fileName, bool exclusive, FILE** file) {
  // With `exclusive`, O_EXCL makes an existing name fail with EEXIST; without it an existing file
  // is opened as it is, and is emptied only after the lock is held.
  const int fd = open(fileName, O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0666);
  if (fd < 0) return errno == EEXIST ? AviFile::kCreateNameTaken : -1;
  struct stat st;
  // A file system without flock still records: only a lock held elsewhere refuses.
  const bool lockedElsewhere = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // A link count of zero means the name was removed between open and flock, so another writer owns
  // it now; an fstat failure is not taken as a removal.
  if (lockedElsewhere || (fstat(fd, &st) == 0 && st.st_nlink == 0)) {
    close(fd);
    return AviFile::kCreateNameTaken;
  }
  // On success the descriptor belongs to the FILE stream and is closed with it; on failure it is
  // closed here.
  if ((!exclusive && ftruncate(fd, 0) != 0) || (*file = fdopen(fd, "w+b")) == nullptr) {
    close(fd);
    return -1;
  }
  return 0;
}

// A zero-byte read succeeds without touching the stream; a short read (end of file or error) is
// false.
bool ReadExact(FILE* f, void* p, size_t n) { return n == 0 || fread(p, 1, n, f) == n; }

bool Read32(FILE* f, uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(f, b, 4)) return false;
  v = AviGet32(b);
  return true;
}

// Seeking past the end of a file does not fail, so a skip beyond it only shows up as a failed read
// afterwards.
bool Skip(FILE* f, uint64_t n) {
  return n == 0 || fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0;
}

// A failed ftello reads as offset 0.
uint64_t Tell(FILE* f) {
  const off_t pos = ftello(f);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

}  // namespace

AviFile::AviFile() = default;

AviFile::~AviFile() { Close(); }

// Closes the stream and returns every field to its default so the object can be used again;
// writeError_ and keptVideoChunks_ are left alone, so WriteError and KeptVideoChunks still report
// the last recording after Close.
void AviFile::ResetLocked() {
  if (file_) fclose(file_);
  file_ = nullptr;
  mode_ = kClosed;
  writeVideo_ = writeAudio_ = created_ = false;
  videoHeader_ = AviStreamHeader();
  videoFormat_ = BitmapInfoHeader();
  videoConfig_.clear();
  audioHeader_ = AviStreamHeader();
  audioFormat_ = WaveFormatEx();
  videoChunkId_ = audioChunkId_ = 0;
  videoChunks_ = audioChunks_ = 0;
  writePosition_ = totalFramesPos_ = videoLengthPos_ = audioLengthPos_ = 0;
  index_.clear();
  // clear keeps the capacity; this gives back the memory of a long recording's index.
  index_.shrink_to_fit();
  mainHeader_ = AviMainHeader();
  readVideo_ = readAudio_ = false;
  readConfig_.clear();
  streamName_.clear();
  readType_ = AVI_VIDEO;
  videoStreamPosition_ = 0;
  dataStart_ = 0;
  loop_ = videoSinceRewind_ = false;
}

int32_t AviFile::CreateVideoStream(const AviStreamHeader& header, const BitmapInfoHeader& format,
                                   const uint8_t* config, int32_t configLength) {
  std::lock_guard<std::mutex> lock(fileLock_);
  // Streams can be set up only before Create and never while reading; a configLength of 0 with a
  // null config is accepted.
  if (mode_ == kReading || created_ || configLength < 0 || (configLength > 0 && !config)) {
    return -1;
  }
  mode_ = kWriting;
  writeVideo_ = true;
  videoHeader_ = header;
  videoFormat_ = format;
  videoConfig_.assign(config, config + configLength);
  return 0;
}

int32_t AviFile::CreateAudioStream(const AviStreamHeader& header, const WaveFormatEx& format) {
  std::lock_guard<std::mutex> lock(fileLock_);
  // Calling it again before Create replaces the earlier header.
  if (mode_ == kReading || created_) return -1;
  mode_ = kWriting;
  writeAudio_ = true;
  audioHeader_ = header;
  audioFormat_ = format;
  return 0;
}

int32_t AviFile::Create(const char* fileName, bool exclusive) {
  std::lock_guard<std::mutex> lock(fileLock_);
  if (mode_ != kWriting || created_ || (!writeVideo_ && !writeAudio_) || !fileName ||
      !*fileName) {
    return -1;
  }
  std::vector<uint8_t> headers;
  // Built before the file is opened, so headers that do not fit leave no file behind.
  if (!BuildHeadersLocked(&headers)) return -1;
  writeError_ = 0;
  keptVideoChunks_ = 0;
  const int32_t opened = OpenLockedForWriting(fileName, exclusive, &file_);
  // kCreateNameTaken or -1 pass through unchanged and file_ stays null.
  if (opened != 0) return opened;
  // Chunks are written past the stream's buffer (at their offsets): the
  // headers must be in the file first.
  if (fwrite(headers.data(), 1, headers.size(), file_) != headers.size() || fflush(file_) != 0) {
    // No header, no file: a stub left here would be taken for one in use.
    writeError_ = errno != 0 ? errno : EIO;
    // Removed while the lock is still held, so no other process can take the stub for a live
    // recording.
    unlink(fileName);
    fclose(file_);
    file_ = nullptr;
    return -1;
  }
  created_ = true;
  // The first chunk goes right after the movi FourCC.
  writePosition_ = kAviDataOffset;
  // Video is always stream 0: "00db" for I420 pictures, "00dc" for others.
  videoChunkId_ = MakeFourCC('0', '0', 'd', videoHeader_.fccHandler == kI420 ? 'b' : 'c');
  // Audio is stream 1 after a video stream and stream 0 alone, matching the order the stream lists
  // are written in BuildHeadersLocked.
  audioChunkId_ = MakeFourCC('0', writeVideo_ ? '1' : '0', 'w', 'b');
  index_.clear();
  videoChunks_ = audioChunks_ = 0;
  return 0;
}

// Lays out RIFF header, hdrl list, a JUNK chunk and the movi list header so the movi list always
// starts at kAviMoviListOffset, and records where the fields Close patches lie.
bool AviFile::BuildHeadersLocked(std::vector<uint8_t>* out) {
  Bytes b;
  b.U32(kRiff);
  b.U32(0);  // file length - 8, at Close
  b.U32(kAvi);
  const size_t hdrlSize = b.Open(kList);
  b.U32(kHdrl);

  AviMainHeader main;
  // Integer frames per second, dwScale 0 taken as 1: dwRate 30000 with dwScale 1001 gives 29, so
  // dwMicroSecPerFrame becomes 1000000 / 29 = 34482.
  const uint32_t framesPerSecond =
      writeVideo_ ? videoHeader_.dwRate / (videoHeader_.dwScale ? videoHeader_.dwScale : 1) : 0;
  // A zero rate leaves the frame time 0 instead of dividing by zero.
  main.dwMicroSecPerFrame = framesPerSecond ? 1000000 / framesPerSecond : 0;
  main.dwFlags = kAviFlagHasIndex | kAviFlagTrustChunkType | kAviFlagWasCaptureFile |
                 (writeVideo_ && writeAudio_ ? kAviFlagIsInterleaved : 0);
  main.dwStreams = (writeVideo_ ? 1 : 0) + (writeAudio_ ? 1 : 0);
  if (writeVideo_) {
    main.dwSuggestedBufferSize = videoHeader_.dwSuggestedBufferSize;
    // Frame width from the picture rectangle: left 0 and right 640 give 640.
    main.dwWidth = static_cast<uint32_t>(videoHeader_.rcFrame.right - videoHeader_.rcFrame.left);
    main.dwHeight = static_cast<uint32_t>(videoHeader_.rcFrame.bottom - videoHeader_.rcFrame.top);
  }
  const size_t avih = b.Open(kAvih);
  // dwTotalFrames is the fifth field of the main header, 16 bytes after where its first field
  // starts.
  totalFramesPos_ = b.data.size() + 16;
  PutMainHeader(b, main);
  b.CloseAt(avih);

  auto putName = [&b] {
    const size_t strn = b.Open(kStrn);
    b.Raw(kAviStreamName, sizeof kAviStreamName);  // with its zero byte
    b.CloseAt(strn);
  };
  if (writeVideo_) {
    const size_t strl = b.Open(kList);
    b.U32(kStrl);
    const size_t strh = b.Open(kStrh);
    videoLengthPos_ = PutStreamHeader(b, videoHeader_);
    b.CloseAt(strh);
    const size_t strf = b.Open(kStrf);
    PutBitmapHeader(b, videoFormat_);
    // For M4S2 the codec data follows the bitmap header inside strf; for any other handler it gets
    // its own strd chunk.
    const bool configInFormat = videoHeader_.fccHandler == kM4s2;
    if (configInFormat) b.Raw(videoConfig_.data(), videoConfig_.size());
    b.CloseAt(strf);
    // RIFF chunks start on even offsets; the pad byte is added after CloseAt, so the recorded size
    // stays unpadded.
    if (b.data.size() & 1) b.data.push_back(0);
    if (!configInFormat && !videoConfig_.empty()) {
      const size_t strd = b.Open(kStrd);
      b.Raw(videoConfig_.data(), videoConfig_.size());
      b.CloseAt(strd);
      if (b.data.size() & 1) b.data.push_back(0);
    }
    putName();
    b.CloseAt(strl);
  }
  if (writeAudio_) {
    const size_t strl = b.Open(kList);
    b.U32(kStrl);
    const size_t strh = b.Open(kStrh);
    audioLengthPos_ = PutStreamHeader(b, audioHeader_);
    b.CloseAt(strh);
    const size_t strf = b.Open(kStrf);
    PutWaveFormat(b, audioFormat_);
    b.CloseAt(strf);
    putName();
    b.CloseAt(strl);
  }
  b.CloseAt(hdrlSize);
  // The size CloseAt just wrote for the hdrl list.
  const uint32_t headerList = static_cast<uint32_t>(b.data.size() - hdrlSize - 4);
  if (headerList >= kAviMaxHeaderList) {
    AVI_ERROR("stream headers do not fit before the data");
    return false;
  }
  // The JUNK chunk fills the room left below kAviMaxHeaderList, and the resize then zero-fills up
  // to kAviMoviListOffset, so the data offset never depends on the headers' length.
  b.U32(kJunk);
  b.U32(kAviMaxHeaderList - headerList);
  b.data.resize(kAviMoviListOffset, 0);
  b.U32(kList);
  b.U32(0);  // movi list size, at Close
  b.U32(kMovi);
  *out = std::move(b.data);
  return true;
}

int32_t AviFile::WriteChunkLocked(uint32_t id, const uint8_t* data, int32_t length) {
  if (mode_ != kWriting || !created_ || !file_ || length < 0 || (length > 0 && !data)) return -1;
  // After a failed write nothing more goes in: a gap would pass for pictures in order.
  if (writeError_ != 0) return -1;
  // Header plus data padded to even: a 5-byte payload takes 8 + 6 = 14 bytes.
  const uint64_t chunkBytes = 8 + AviPadded(static_cast<uint64_t>(length));
  // Room is kept for the idx1 header and one entry per chunk including this one, so the index
  // Close writes still fits under the RIFF limit: with 999 chunks written that is 8 + 16 * 1000
  // bytes.
  const uint64_t indexBytes = 8 + 16 * (static_cast<uint64_t>(index_.size()) + 1);
  if (writePosition_ + chunkBytes + indexBytes > kMaxRiffFileBytes) {
    CODEC_TRACE(webrtc::kTraceError, kModule, "chunk of %d bytes would pass 4 GiB", length);
    return -1;
  }
  uint8_t header[8];
  // The chunk header is the id then the payload length, each little-endian.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(id >> (8 * i));
    header[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
  }
  // Header, payload and pad in one call, from where they are: no copy
  // through a stream buffer, one system call a chunk.
  static const uint8_t zero = 0;
  iovec parts[3] = {{header, 8},
                    {const_cast<uint8_t*>(data), static_cast<size_t>(length)},
                    {const_cast<uint8_t*>(&zero), static_cast<size_t>(length & 1)}};
  int error = 0;
  // Written straight to the descriptor at writePosition_, bypassing the stream's buffer; this is
  // why Create flushes the headers first.
  const size_t written = AviWriteAllAt(fileno(file_), parts, 3, writePosition_, &error);
  if (written != chunkBytes) {
    // The torn chunk is cut off again, so the file holds whole chunks only
    // and Close can still finish it with them.
    writeError_ = error != 0 ? error : EIO;
    // Nothing to cut when no byte reached the file; a failed cut is logged and the write still
    // reports -1.
    if (written > 0 && ftruncate(fileno(file_), static_cast<off_t>(writePosition_)) != 0) {
      AVI_ERROR("could not cut a torn chunk off");
    }
    return -1;
  }
  // Index offsets count from the movi FourCC; the limit check above keeps the value within 32
  // bits.
  const uint32_t offset = static_cast<uint32_t>(writePosition_ - kMoviFourCCOffset);
  writePosition_ += written;
  index_.push_back({id, 0, offset, static_cast<uint32_t>(length)});
  // On success the whole chunk's byte count, header and pad included, which is always more than
  // `length`.
  return static_cast<int32_t>(written);
}

int32_t AviFile::WriteVideo(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(fileLock_);
  if (!writeVideo_) return -1;
  const int32_t added = WriteChunkLocked(videoChunkId_, data, length);
  // Success returns at least 8 bytes more than the payload, so only then is a picture counted.
  if (added > length) ++videoChunks_;
  return added;
}

int32_t AviFile::WriteAudio(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(fileLock_);
  if (!writeAudio_) return -1;
  const int32_t added = WriteChunkLocked(audioChunkId_, data, length);
  if (added > length) ++audioChunks_;
  return added;
}

// Writes idx1 at writePosition_. When only part of it goes in, trailing chunks are given up so the
// index of the earlier ones fits, the file is cut there and the write is tried again; this repeats
// until the index fits or nothing worth keeping is left.
bool AviFile::WriteIndexLocked(int fd, int* error) {
  for (;;) {
    Bytes idx;
    idx.U32(kIdx1);
    // Each entry is four 32-bit fields: id, flags, offset and size.
    idx.U32(static_cast<uint32_t>(AviIndexRoom::kIndexEntryBytes * index_.size()));
    for (const IndexEntry& e : index_) {
      idx.U32(e.id);
      idx.U32(e.flags);
      idx.U32(e.offset);
      idx.U32(e.size);
    }
    iovec part = {idx.data.data(), idx.data.size()};
    const size_t written = AviWriteAllAt(fd, &part, 1, writePosition_, error);
    if (written == idx.data.size()) return true;
    // No room for all of it: the pictures at the end make room for the
    // index of those before them.
    AviIndexRoom room(writePosition_ + written);
    for (const IndexEntry& e : index_) room.Take(e.offset, e.size, e.id == videoChunkId_);
    // A retry only makes sense when the disk was full and at least one picture can still be kept.
    const bool cut = IsDiskFullError(*error) && room.HoldsAPicture();
    // Not even that fits: the file ends with its chunks, as a killed writer leaves it.
    if (ftruncate(fd, static_cast<off_t>(cut ? room.end() : writePosition_)) != 0 || !cut) return false;
    TAVRIN_LOG(LS_WARNING) << "AVIFILE|" << "no room for the index: " << room.video() << " of " << videoChunks_
                           << " pictures kept";
    // The first error recorded is the one reported.
    if (writeError_ == 0) writeError_ = *error;
    // The kept chunks are the first ones in file order, so shrinking the index drops the entries
    // of those cut off.
    index_.resize(room.video() + room.audio());
    videoChunks_ = room.video();
    audioChunks_ = room.audio();
    writePosition_ = room.end();
  }
}

int32_t AviFile::CloseWriteLocked() {
  const int fd = fileno(file_);
  int error = 0;
  // The index goes after the last complete chunk; then the sizes and
  // counts in the headers, each in place.
  bool ok = WriteIndexLocked(fd, &error);
  // Computed after the index is written because a cut can lower writePosition_ and the entry
  // count; with the 8-byte header and 16-byte entries the write limit counts, 10000 and 3 entries
  // give a file length of 10056 and a RIFF size of 10048.
  const uint64_t fileLength =
      writePosition_ + AviIndexRoom::kIndexHeaderBytes + AviIndexRoom::kIndexEntryBytes * index_.size();
  // Once a write fails, `ok` is false and the && skips every later patch.
  const auto put32At = [&](uint64_t pos, uint32_t value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
    iovec part = {b, sizeof b};
    ok = ok && AviWriteAllAt(fd, &part, 1, pos, &error) == sizeof b;
  };
  // The movi list size runs from the movi FourCC to the end of the last kept chunk.
  put32At(kAviMoviListOffset + 4, static_cast<uint32_t>(writePosition_ - kMoviFourCCOffset));
  // The total frame count counts pictures only.
  put32At(totalFramesPos_, videoChunks_);
  if (writeVideo_) put32At(videoLengthPos_, videoChunks_);
  if (writeAudio_) put32At(audioLengthPos_, audioChunks_);
  put32At(4, static_cast<uint32_t>(fileLength - 8));
  // A failing fclose only replaces the error when everything before it succeeded, so an earlier
  // error is kept.
  if (fclose(file_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  file_ = nullptr;
  // Reports the pictures left after any cut, for KeptVideoChunks.
  keptVideoChunks_ = videoChunks_;
  if (!ok) {
    if (writeError_ == 0) writeError_ = error != 0 ? error : EIO;
    AVI_ERROR("could not finish the file");
    // The index or a header field could not be written, so the file is not a finished recording.
    return kCloseUnfinished;
  }
  // kCloseCut when the file is finished but a chunk write failed earlier or chunks were dropped to
  // fit the index; 0 when every chunk is in.
  return writeError_ != 0 ? kCloseCut : 0;
}

int AviFile::DuplicateWriteLock() {
  std::lock_guard<std::mutex> lock(fileLock_);
  // The duplicate shares the open file description and so the flock, which stays held after Close
  // until the caller closes the returned descriptor.
  return mode_ == kWriting && file_ ? fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0) : -1;
}

uint32_t AviFile::KeptVideoChunks() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return keptVideoChunks_;
}

int AviFile::WriteError() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return writeError_;
}

int32_t AviFile::Close() {
  std::lock_guard<std::mutex> lock(fileLock_);
  int32_t result = 0;
  // Only a created file is finished; any other state is just reset.
  if (mode_ == kWriting && created_ && file_) result = CloseWriteLocked();
  ResetLocked();
  return result;
}

int32_t AviFile::Open(AVIStreamType streamType, const char* fileName, bool loop) {
  std::lock_guard<std::mutex> lock(fileLock_);
  CODEC_TRACE(webrtc::kTraceInfo, kModule, "OpenAVIFile(%s)", fileName ? fileName : "");
  if (mode_ != kClosed) return -1;
  if (!fileName || !*fileName) {
    CODEC_TRACE(webrtc::kTraceError, kModule, "\tfileName not valid!");
    TAVRIN_LOG(LS_ERROR) << "AVIFILE|" << "fileName not valid!";
    return -1;
  }
  file_ = fopen(fileName, "rbe");
  if (!file_) {
    AVI_ERROR("Could not open file!");
    return -1;
  }
  mode_ = kReading;
  uint32_t riff = 0, size = 0, avi = 0;
  // The RIFF size read next is not checked against the file.
  if (!Read32(file_, riff) || riff != kRiff) {
    AVI_ERROR("Not a RIFF file!");
    ResetLocked();
    return -1;
  }
  if (!Read32(file_, size) || !Read32(file_, avi) || avi != kAvi) {
    AVI_ERROR("Not an AVI file!");
    ResetLocked();
    return -1;
  }
  if (!ReadHeadersLocked()) {
    AVI_ERROR("Unsupported or corrupt AVI format");
    ResetLocked();
    return -1;
  }
  readType_ = streamType;
  loop_ = loop;
  videoSinceRewind_ = false;
  return 0;
}

// Reads the hdrl list with the main header and up to kMaxStreams stream lists, then seeks past
// hdrl and skips chunks until the movi list, leaving the stream on its first chunk.
bool AviFile::ReadHeadersLocked() {
  uint32_t list = 0, hdrlSize = 0, hdrl = 0;
  if (!Read32(file_, list) || list != kList || !Read32(file_, hdrlSize) ||
      !Read32(file_, hdrl) || hdrl != kHdrl || hdrlSize < 4) {
    return false;
  }
  // The position after the hdrl FourCC, less 4, is where the list's data starts: a Tell of 24 and
  // an odd hdrlSize of 0x1F7 put the end at 20 + 0x1F8.
  const uint64_t hdrlEnd = Tell(file_) - 4 + AviPadded(hdrlSize);
  uint8_t m[64];
  // 64 bytes: the 8-byte chunk header and the 56 bytes of main header fields.
  if (!ReadExact(file_, m, sizeof m) || AviGet32(m) != kAvih) return false;
  const uint32_t avihSize = AviGet32(m + 4);
  // A larger avih chunk is accepted and its extra bytes skipped.
  if (avihSize < kAviMainHeaderSize || !Skip(file_, AviPadded(avihSize) - kAviMainHeaderSize)) {
    return false;
  }
  uint32_t* fields[] = {&mainHeader_.dwMicroSecPerFrame, &mainHeader_.dwMaxBytesPerSec,
                        &mainHeader_.dwPaddingGranularity, &mainHeader_.dwFlags,
                        &mainHeader_.dwTotalFrames, &mainHeader_.dwInitialFrames,
                        &mainHeader_.dwStreams, &mainHeader_.dwSuggestedBufferSize,
                        &mainHeader_.dwWidth, &mainHeader_.dwHeight,
                        &mainHeader_.dwReserved[0], &mainHeader_.dwReserved[1],
                        &mainHeader_.dwReserved[2], &mainHeader_.dwReserved[3]};
  for (size_t i = 0; i < 14; ++i) *fields[i] = AviGet32(m + 8 + 4 * i);
  // Chunks are read in file order without the index, so files that require it are refused.
  if (mainHeader_.dwFlags & kAviFlagMustUseIndex) return false;

  const uint32_t streams = mainHeader_.dwStreams;
  // Stream lists past kMaxStreams are not parsed; the seek to hdrlEnd below passes over them.
  for (uint32_t i = 0; i < streams && i < static_cast<uint32_t>(kMaxStreams); ++i) {
    uint32_t strl = 0, listSize = 0, strlId = 0;
    if (!Read32(file_, strl) || strl != kList || !Read32(file_, listSize) ||
        !Read32(file_, strlId) || strlId != kStrl || listSize < 4) {
      return false;
    }
    if (!ReadStreamListLocked(listSize, static_cast<int>(i))) return false;
  }
  // At least one video or audio stream must have been taken.
  if (!readVideo_ && !readAudio_) return false;
  // Past the header list, skip JUNK (and any other chunk) up to the movi list.
  if (fseeko(file_, static_cast<off_t>(hdrlEnd), SEEK_SET) != 0) return false;
  for (;;) {
    uint32_t id = 0, chunkSize = 0;
    if (!Read32(file_, id) || !Read32(file_, chunkSize)) return false;
    if (id == kList) {
      uint32_t type = 0;
      if (chunkSize < 4 || !Read32(file_, type)) return false;
      // Leaves the stream right after the movi FourCC, on the first data chunk.
      if (type == kMovi) break;
      if (!Skip(file_, AviPadded(chunkSize) - 4)) return false;
    } else if (!Skip(file_, AviPadded(chunkSize))) {
      return false;
    }
  }
  // The point ReadVideo returns to when looping.
  dataStart_ = Tell(file_);
  return true;
}

// Only the first video and the first audio stream are taken; the strf and the other sub-chunks of
// any other stream are skipped by the final seek to listEnd.
bool AviFile::ReadStreamListLocked(uint32_t listSize, int position) {
  const uint64_t listEnd = Tell(file_) - 4 + AviPadded(listSize);
  uint32_t strh = 0, strhSize = 0;
  uint8_t h[kAviStreamHeaderSize];
  if (!Read32(file_, strh) || strh != kStrh || !Read32(file_, strhSize) ||
      strhSize < kAviStreamHeaderSize || !ReadExact(file_, h, sizeof h) ||
      !Skip(file_, AviPadded(strhSize) - kAviStreamHeaderSize)) {
    return false;
  }
  const AviStreamHeader header = ParseStreamHeader(h);
  const bool video = header.fccType == kVids && !readVideo_;
  const bool audio = header.fccType == kAuds && !readAudio_;
  if (video || audio) {
    uint32_t strf = 0, strfSize = 0;
    if (!Read32(file_, strf) || strf != kStrf || !Read32(file_, strfSize)) return false;
    if (video) {
      uint8_t f[kBitmapInfoHeaderSize];
      if (strfSize < kBitmapInfoHeaderSize || !ReadExact(file_, f, sizeof f)) return false;
      videoFormat_ = ParseBitmapHeader(f);
      // Bytes after the bitmap header are codec data (where M4S2 keeps it), kept up to
      // kMaxConfigBytes with the rest skipped; a later strd chunk replaces them.
      const uint64_t extra = AviPadded(strfSize) - kBitmapInfoHeaderSize;
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(strfSize - kBitmapInfoHeaderSize, kMaxConfigBytes));
      readConfig_.resize(keep);
      if (!ReadExact(file_, readConfig_.data(), keep) || !Skip(file_, extra - keep)) return false;
      if (header.dwLength == 0) return false;  // never finished: no data to trust
      videoHeader_ = header;
      readVideo_ = true;
      // The stream's number supplies the two digits of its chunk ids for ReadVideo.
      videoStreamPosition_ = position;
    } else {
      // Zeroed so cbSize reads 0 when only the base format is present.
      uint8_t f[kWaveFormatExSize] = {};
      if (strfSize < kWaveFormatBaseSize) return false;
      const size_t take = strfSize >= kWaveFormatExSize ? kWaveFormatExSize : kWaveFormatBaseSize;
      if (!ReadExact(file_, f, take) || !Skip(file_, AviPadded(strfSize) - take)) return false;
      audioFormat_.wFormatTag = Get16(f);
      audioFormat_.nChannels = Get16(f + 2);
      audioFormat_.nSamplesPerSec = AviGet32(f + 4);
      audioFormat_.nAvgBytesPerSec = AviGet32(f + 8);
      audioFormat_.nBlockAlign = Get16(f + 12);
      audioFormat_.wBitsPerSample = Get16(f + 14);
      audioFormat_.cbSize = Get16(f + 16);
      audioHeader_ = header;
      readAudio_ = true;
    }
    // Stream name and codec data; anything else is skipped.
    while (Tell(file_) + 8 <= listEnd) {
      uint32_t id = 0, size = 0;
      if (!Read32(file_, id) || !Read32(file_, size)) return false;
      std::vector<uint8_t> keep;
      // A stream name is kept up to kMaxStreamNameBytes and codec data of the video stream up to
      // kMaxConfigBytes; any other chunk keeps nothing and is skipped whole.
      const size_t limit = id == kStrn ? kMaxStreamNameBytes : id == kStrd && video ? kMaxConfigBytes : 0;
      keep.resize(std::min<size_t>(size, limit));
      if (!ReadExact(file_, keep.data(), keep.size()) || !Skip(file_, AviPadded(size) - keep.size())) {
        return false;
      }
      // An audio stream's name and data are read but dropped.
      if (id == kStrn && video) streamName_.assign(keep.begin(), keep.end());
      if (id == kStrd && video) readConfig_ = std::move(keep);
    }
  }
  // Seeks to the list's end whatever the sub-chunks left, so a padded or odd list still leaves the
  // stream on the next one.
  return fseeko(file_, static_cast<off_t>(listEnd), SEEK_SET) == 0;
}

int32_t AviFile::ReadVideo(uint8_t* data, int32_t& length) {
  std::lock_guard<std::mutex> lock(fileLock_);
  if (mode_ != kReading || readType_ != AVI_VIDEO || !readVideo_ || !file_) {
    AVI_ERROR("File not open as video!");
    length = 0;
    return -1;
  }
  return ReadMoviSubChunkLocked(data, length);
}

// Walks chunks from the current position, skipping any whose id is not this stream's: stream
// position 0 gives "00dc" and "00db", position 12 gives "12dc" and "12db".
int32_t AviFile::ReadMoviSubChunkLocked(uint8_t* data, int32_t& length) {
  const char tens = static_cast<char>('0' + videoStreamPosition_ / 10);
  const char ones = static_cast<char>('0' + videoStreamPosition_ % 10);
  const uint32_t compressed = MakeFourCC(tens, ones, 'd', 'c');
  const uint32_t uncompressed = MakeFourCC(tens, ones, 'd', 'b');
  // With no buffer the capacity is 0, so only an empty chunk can be taken.
  const int32_t capacity = data ? length : 0;
  for (;;) {
    uint32_t id = 0, size = 0;
    bool atEnd = !Read32(file_, id) || !Read32(file_, size);
    if (!atEnd && (id == compressed || id == uncompressed)) {
      // A chunk too large for the buffer is skipped, so the next call moves on to the following
      // one instead of failing again.
      if (capacity < 0 || size > static_cast<uint32_t>(capacity)) {
        CODEC_TRACE(webrtc::kTraceError, kModule,
                    "AviFile::ReadMoviSubChunk(): AVI read buffer too small!");
        Skip(file_, AviPadded(size));
        length = 0;
        return -1;
      }
      // The payload, then its pad byte when the size is odd.
      if (ReadExact(file_, data, size) && Skip(file_, size & 1)) {
        videoSinceRewind_ = true;
        length = static_cast<int32_t>(size);
        return 0;
      }
      // A payload cut short by the file's end counts as the end of the data.
      atEnd = true;
    }
    // Audio, JUNK, index and any other chunk are passed over whole, padding included.
    if (!atEnd && !Skip(file_, AviPadded(size))) atEnd = true;
    if (!atEnd) continue;
    // A file without any video chunk would make the loop spin forever.
    if (loop_ && videoSinceRewind_ && fseeko(file_, static_cast<off_t>(dataStart_), SEEK_SET) == 0) {
      CODEC_TRACE(webrtc::kTraceInfo, kModule, "end of the AVI data: reading again from the start");
      videoSinceRewind_ = false;
      continue;
    }
    TAVRIN_LOG(LS_INFO) << "AVIFILE|" << "AviFile::ReadMoviSubChunk(): Reached end of AVI file!";
    length = 0;
    return -1;
  }
}

AviMainHeader AviFile::MainHeader() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return mainHeader_;
}

AviStreamHeader AviFile::VideoStreamHeader() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return videoHeader_;
}

BitmapInfoHeader AviFile::VideoFormat() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return videoFormat_;
}

std::vector<uint8_t> AviFile::VideoConfig() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return readConfig_;
}

bool AviFile::HasAudioStream() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return readAudio_;
}

WaveFormatEx AviFile::AudioFormat() {
  std::lock_guard<std::mutex> lock(fileLock_);
  return audioFormat_;
}

}  // namespace tavrin
