/*
 * Turns a stream of H.264 NAL units into one AVI chunk per picture and writes them through AviFile
 * to a working file named after its start second, renaming it when it stops. WriteVideo splits
 * Annex B buffers into units. TakeUnitLocked keeps the first SPS and PPS, finds picture boundaries
 * and drops pictures until an IDR; FlushPictureLocked writes the gathered picture and prefixes SPS
 * and PPS on key pictures. At each IDR, RotateIfDueLocked may close the part and open a new one.
 * Video state is guarded by writerLock_, and Start must precede writes.
 */
#include "sdk/media/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/logging.h"
#include "base/scoped_fd.h"
#include "base/time_format.h"
#include "sdk/codec/annexb.h"
#include "sdk/media/recording_part_name.h"

namespace tavrin {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// Stop deletes a file whose stop second is less than this many seconds after the range start.
constexpr int64_t kMinRecordingSeconds = 5;
// Working names tried when another writer in the same folder began in the same second.
constexpr int kWorkingNameAttempts = 100;

}  // namespace

// Only type 0 yields a writer; any other type is logged and gives null.
std::unique_ptr<FileWriter> FileWriter::createFileWriter(int type, bool audio, bool video) {
  if (type == 0) return std::make_unique<AVIWriter>(audio, video);
  TAVRIN_LOG(LS_ERROR) << "FileWriter::createFileWriter" << ": " << "FileWriter create err:" << type;
  return nullptr;
}

// A null clock selects the system clock. maxDuration_ starts at the int64 maximum, so duration
// never triggers rotation unless Start receives a positive limit.
AVIWriter::AVIWriter(bool audio, bool video, AviWallClock* clock)
    : clock_(clock ? clock : SystemAviWallClock()),
      audio_(audio),
      video_(video),
      aviFile_(std::make_unique<AviFile>()),
      maxDuration_(std::numeric_limits<int64_t>::max()) {}

// Stopping here closes and names the working file with the current second.
AVIWriter::~AVIWriter() {
  if (IsStarted()) Stop(clock_->NowSeconds());
}

// Values are microseconds: Start uses rangeStart_ as the recording origin, and the stop path
// divides it by kMicrosPerSecond.
void AVIWriter::SetTimeRange(int64_t startTime, int64_t endTime) {
  std::lock_guard<std::mutex> lock(writerLock_);
  rangeStart_ = startTime;
  rangeEnd_ = endTime;
}

void AVIWriter::SetHourSplit(bool on) {
  std::lock_guard<std::mutex> lock(writerLock_);
  hourSplit_ = on;
}

void AVIWriter::SetFinalNames(FinalNames names) {
  std::lock_guard<std::mutex> lock(writerLock_);
  finalNames_ = names;
}

// Adds the whole wall seconds elapsed since the recording began to the origin; with originUs_
// 1,000,000,000, recordingStartWall_ 100 and wall 103, the result is 1,003,000,000.
int64_t AVIWriter::RecordingTimeUs(int64_t wallSeconds) const {
  return originUs_ + (wallSeconds - recordingStartWall_) * kMicrosPerSecond;
}

// The recording origin is the range start when one is set, otherwise the first file's start second
// in microseconds; e.g. second 1000 gives 1,000,000,000.
int AVIWriter::Start(const std::string& dir, int maxDurationSeconds, int width, int height,
                     int fps, int bitrate) {
  std::lock_guard<std::mutex> lock(writerLock_);
  if (started_) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "already started";
    return -1;
  }
  // Discards any picture left from an earlier recording so it never reaches the new file.
  ClearPictureLocked();
  writeError_ = 0;
  const int result = StartFileLocked(dir, maxDurationSeconds, width, height, fps, bitrate);
  if (result != 0) return result;
  recordingStartWall_ = fileStart_;
  originUs_ = RangeSet() ? rangeStart_ : fileStart_ * kMicrosPerSecond;
  partStartUs_ = originUs_;
  split_ = false;
  return 0;
}

// Builds the stream headers, then creates the file. On failure it returns -1 and started_ is not
// set; both Start and rotation use it.
int AVIWriter::StartFileLocked(const std::string& dir, int maxDurationSeconds, int width,
                               int height, int fps, int bitrate) {
  std::error_code ignored;
  // Failures here are ignored; they surface when Create cannot make the file.
  if (!dir.empty()) std::filesystem::create_directories(dir, ignored);
  const int64_t now = clock_->NowSeconds();
  const std::string base = JoinPath(dir, std::to_string(now));

  if (video_) {
    AviStreamHeader header;
    header.fccType = MakeFourCC('v', 'i', 'd', 's');
    header.fccHandler = MakeFourCC('H', '2', '6', '4');
    header.dwScale = 1;
    header.dwRate = static_cast<uint32_t>(fps);
    // Allows 1.5 bytes per pixel: 640x480 gives 320*480*3 = 460,800.
    header.dwSuggestedBufferSize = static_cast<uint32_t>((width / 2) * height * 3);
    header.dwQuality = 0xFFFFFFFF;
    header.rcFrame.right = static_cast<int16_t>(width);
    header.rcFrame.bottom = static_cast<int16_t>(height);
    BitmapInfoHeader format;
    format.biSize = kBitmapInfoHeaderSize;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 12;
    format.biCompression = MakeFourCC('H', '2', '6', '4');
    // At 12 bits per pixel, 640x480 gives 640*480*12/8 = 460,800 bytes.
    format.biSizeImage = static_cast<uint32_t>(width * height * 12 / 8);
    if (aviFile_->CreateVideoStream(header, format, nullptr, 0) != 0) {
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "failed to create video stream";
      return -1;
    }
  }
  // Mono μ-law at 8000 samples per second with one byte per sample, so 8000 bytes per second.
  if (audio_) {
    AviStreamHeader header;
    header.fccType = MakeFourCC('a', 'u', 'd', 's');
    header.dwScale = 1;
    header.dwRate = 8000;
    header.dwSuggestedBufferSize = 80;
    header.dwQuality = 0xFFFFFFFF;
    header.dwSampleSize = 1;
    WaveFormatEx format;
    format.wFormatTag = kWaveFormatMuLaw;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 8000;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 8;
    if (aviFile_->CreateAudioStream(header, format) != 0) {
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "failed to create audio stream";
      aviFile_->Close();
      return -1;
    }
  }
  // Never write into another writer's file: a second writer that starts in
  // the same folder and second takes the next free name.
  std::string path = base;
  int created = AviFile::kCreateNameTaken;
  // Tries base, base_1 … base_99 only while Create reports the name as taken; any other result
  // ends the loop. If all 100 names are taken, created stays kCreateNameTaken and the start fails.
  for (int attempt = 0; attempt < kWorkingNameAttempts && created == AviFile::kCreateNameTaken; ++attempt) {
    path = attempt == 0 ? base : base + "_" + std::to_string(attempt);
    created = aviFile_->Create(path.c_str(), true);
  }
  if (created != 0) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "failed to create avi file:" << path;
    aviFile_->Close();
    return -1;
  }
  fileStart_ = now;
  chunksInFile_ = 0;
  // The next whole-hour boundary of Unix seconds: now 7205 gives (2 + 1) * 3600 = 10800.
  nextHour_ = (now / 3600 + 1) * 3600;
  width_ = width;
  height_ = height;
  fps_ = fps;
  bitrate_ = bitrate;
  workingPath_ = path;
  dir_ = dir;
  started_ = true;
  // Every new file waits for an IDR, so each part begins with a key picture.
  waitingForKeyFrame_ = true;
  // Zero or a negative value keeps the current limit, which is why rotation passes 0.
  if (maxDurationSeconds > 0) maxDuration_ = maxDurationSeconds;
  return 0;
}

// Flushes the pending picture, then chooses the span for the name: the whole range when the
// recording never split and a range is set, otherwise from the current part's start to the range
// end or to now.
int AVIWriter::Stop(int64_t stopTime) {
  std::lock_guard<std::mutex> lock(writerLock_);
  TAVRIN_LOG(LS_INFO) << "AVIWriter|" << "stop:" << stopTime << " start:" << started_;
  // A stopped writer still reports a failure recorded earlier.
  if (!started_) return writeError_ != 0 ? -1 : 0;
  // The picture being gathered is complete: nothing more of it can come.
  if (pictureHasSlice_) FlushPictureLocked();
  ClearPictureLocked();
  const int64_t now = clock_->NowSeconds();
  int64_t startUs, endUs;
  if (!split_ && RangeSet()) {
    startUs = rangeStart_;
    endUs = rangeEnd_;
  } else {
    startUs = partStartUs_;
    endUs = RangeSet() ? rangeEnd_ : RecordingTimeUs(now);
  }
  const int result = StopFileLocked(stopTime, startUs, endUs);
  // A part cut or left unnamed earlier in the recording counts too.
  return writeError_ != 0 || result != 0 ? -1 : 0;
}

// The order matters. It holds a duplicate lock, closes the file, records the first error and
// counts the kept chunks, then deletes, keeps or renames the file. It returns 0, -1, or kNameTaken
// when every candidate name exists.
int AVIWriter::StopFileLocked(int64_t stopTime, int64_t startUs, int64_t endUs) {
  started_ = false;
  // Locked until it has its final name: a recovery in another process
  // never takes a finished file for a left-over one.
  const ScopedFd lockUntilNamed(aviFile_->DuplicateWriteLock());
  const int closed = aviFile_->Close();
  if (writeError_ == 0) writeError_ = aviFile_->WriteError();
  // Taken from the file itself, so naming by pictures counts only the chunks that stayed.
  chunksInFile_ = aviFile_->KeptVideoChunks();
  const int64_t rangeStartSeconds =
      static_cast<int64_t>(static_cast<uint64_t>(rangeStart_) / kMicrosPerSecond);
  std::error_code error;
  // Range start 1,000,000,000 µs is second 1000, so a stop at 1003 (3 < 5) deletes the file; a
  // file that never got a key picture is deleted too.
  if (stopTime - rangeStartSeconds < kMinRecordingSeconds || waitingForKeyFrame_) {
    std::filesystem::remove(workingPath_, error);
    return closed == 0 ? 0 : -1;
  }
  if (closed != 0 && !NamedByPicturesLocked()) {
    // Its name would promise the whole range: nothing rather than a cut file.
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "file cut by a failed write, removed:" << workingPath_
                         << " error:" << writeError_;
    std::filesystem::remove(workingPath_, error);
    return -1;
  }
  // A part named by its pictures that could not be finished stays under its working name.
  if (closed == AviFile::kCloseUnfinished) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "file could not be finished, left as:" << workingPath_
                         << " error:" << writeError_;
    return -1;
  }
  std::string finalName;
  // On failure NameRecordingPart leaves the cause in errno. EEXIST becomes kNameTaken, which
  // rotation lets the recording survive.
  if (NamedByPicturesLocked()) {
    // A part shorter than a second still counts one: a length of 0 would
    // hide it from the recording index.
    const int64_t start = startUs / kMicrosPerSecond;
    const int64_t seconds = std::max<int64_t>(1, PicturesSecondsLocked());
    finalName = NameRecordingPart(workingPath_, dir_, start, seconds, "AVIWriter|");
    if (finalName.empty()) {
      const int renameError = errno;
      if (writeError_ == 0) writeError_ = renameError;
      if (renameError == EEXIST) {
        TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "name taken by another file, recording left as:" << workingPath_
                             << " (every name from " << RecordingPartFileName(start, seconds) << " to "
                             << RecordingPartFileName(start + seconds - 1, seconds) << " is taken)";
        return kNameTaken;
      }
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "stop error:" << workingPath_ << " ---> "
                           << JoinPath(dir_, RecordingPartFileName(start, seconds)) << ": "
                           << std::strerror(renameError);
      return -1;
    }
  } else {
    // For start 1,000,000,000 µs and end 1,061,500,000 µs, the Unix-style name uses start 1000 and
    // 61 seconds; the other form joins both formatted times.
    const std::string name =
        finalNames_ == FinalNames::kUnixStartAndSeconds
            ? RecordingPartFileName(startUs / kMicrosPerSecond,
                                    std::max<int64_t>(1, (endUs - startUs) / kMicrosPerSecond))
            : FormatTime(static_cast<uint64_t>(startUs), false) + "-" +
                  FormatTime(static_cast<uint64_t>(endUs), false) + ".avi";
    finalName = JoinPath(dir_, name);
    std::filesystem::rename(workingPath_, finalName, error);  // replaces a file of that name
    if (error) {
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "stop error:" << workingPath_ << " ---> " << finalName;
      if (writeError_ == 0) writeError_ = error.value();
      return -1;
    }
  }
  // A file that was cut but named by its pictures is kept under its final name and still reported
  // as -1.
  if (closed != 0) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "file cut by a failed write, kept with its pictures:" << finalName
                         << " error:" << writeError_;
    return -1;
  }
  return 0;
}

// Rounds to the nearest second: at 15 fps a frame is 66,666 µs, and 100 chunks give (6,666,600 +
// 500,000) / 1,000,000 = 7. With fps 0 the result is 0, and callers raise it to 1.
int64_t AVIWriter::PicturesSecondsLocked() const {
  // The header's frame time, as AviFile writes it.
  const int64_t frameUs = fps_ > 0 ? kMicrosPerSecond / fps_ : 0;
  return (chunksInFile_ * frameUs + kMicrosPerSecond / 2) / kMicrosPerSecond;
}

// Returns the length of the leading start code, or 0 to reject the write: when not started, when
// video is disabled, or when no byte follows the start code.
size_t AVIWriter::CheckVideoWriteLocked(const uint8_t* data, int length) {
  if (!started_) return 0;
  if (!video_) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "videoStream not enabled";
    return 0;
  }
  const size_t size = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
  const size_t codeSize = LeadingStartCodeSize(data, size);
  if (codeSize == 0 || size <= codeSize) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "NAL unit too short:" << length;
    return 0;
  }
  return codeSize;
}

// Splits the buffer at every Annex B start code and trims trailing zeros off each unit. A unit
// with nothing after its start code is skipped. One failing unit makes the result -1, but the
// remaining units are still taken; frameType is ignored.
int AVIWriter::WriteVideo(const uint8_t* data, int length, int /*frameType*/) {
  std::lock_guard<std::mutex> lock(writerLock_);
  const size_t codeSize = CheckVideoWriteLocked(data, length);
  if (codeSize == 0) return -1;
  const size_t size = static_cast<size_t>(length);
  // Several units in one call (a whole picture, or SPS, PPS and IDR) are
  // taken one by one: stored whole as one unit they would pass for the SPS.
  int result = 0;
  int units = 0;
  for (StartCode code{0, codeSize};;) {
    const StartCode next = FindAnnexBStartCode(data, size, code.at + code.size);
    const size_t end = next.size != 0 ? next.at : size;
    const size_t unitLen = TrimTrailingZeros(data + code.at, end - code.at);
    if (unitLen > code.size && TakeUnitLocked(data + code.at + code.size, unitLen - code.size) != 0) {
      result = -1;
    }
    ++units;
    if (next.size == 0) break;
    code = next;
  }
  // The warning is logged once per writer.
  if (units > 1 && !splitLogged_) {
    splitLogged_ = true;
    TAVRIN_LOG(LS_WARNING) << "AVIWriter|" << "several NAL units in one call, taken one by one:" << units;
  }
  return result;
}

// Takes the buffer as one unit and does not search it for further start codes.
int AVIWriter::WriteVideoUnit(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(writerLock_);
  const size_t codeSize = CheckVideoWriteLocked(data, length);
  if (codeSize == 0) return -1;
  // Zeros after the unit belong to the stream, as WriteVideo treats them.
  const size_t unitLen = TrimTrailingZeros(data, static_cast<size_t>(length));
  // A unit that is only a start code and zeros is ignored and counts as success.
  if (unitLen <= codeSize) return 0;
  return TakeUnitLocked(data + codeSize, unitLen - codeSize) != 0 ? -1 : 0;
}

// nal starts at the header byte, past the start code. The result is -1 when the unit is dropped
// while waiting for a key picture.
int AVIWriter::TakeUnitLocked(const uint8_t* nal, size_t len) {
  const uint8_t type = NalType(nal[0]);
  const bool slice = type == kNalTypeSlice || type == kNalTypeIdr;
  // Where a new picture begins: an AUD, SPS, PPS or SEI (or another unit
  // that may only lead a picture) after a slice, or a slice whose
  // first_mb_in_slice is 0 (its first bit, ue(v) of 0, is 1).
  const bool leadsPicture =
      type == kNalTypeAud || type == kNalTypeSps || type == kNalTypePps || type == kNalTypeSei ||
      (type >= 14 && type <= 18) || (slice && len > 1 && (nal[1] & 0x80) != 0);
  int result = 0;
  // The previous picture is written before this unit can start the next one.
  if (leadsPicture && pictureHasSlice_) result = FlushPictureLocked();
  if (type == kNalTypeAud || type == kNalTypeFiller) return result;
  // Neither ClearPictureLocked nor Start clears these, so every later part of this writer reuses
  // the first pair.
  if (type == kNalTypeSps || type == kNalTypePps) {
    std::vector<uint8_t>& kept = type == kNalTypeSps ? sps_ : pps_;
    if (kept.empty()) AppendUnit(kept, nal, len);  // a later one is ignored
    return result;
  }
  if (slice && !pictureHasSlice_) {
    // The first slice of a picture decides what becomes of it.
    pictureDropped_ = false;
    // Recorded so that a part named by its pictures can start at this picture's second.
    pictureStartSeconds_ = clock_->NowSeconds();
    // While waiting for a key picture, a non-IDR first slice marks the whole picture as dropped.
    // pictureHasSlice_ stays true, so its later slices are dropped as well, and the next unit that
    // leads a picture ends it.
    if (waitingForKeyFrame_ && type != kNalTypeIdr) {
      ClearPictureLocked();
      pictureDropped_ = true;
      pictureHasSlice_ = true;
      return -1;
    }
    if (type == kNalTypeIdr) {
      // Rotation happens only at an IDR, so the new part opens on a key picture; this IDR then
      // goes into that new file.
      const int rotated = RotateIfDueLocked();
      if (rotated != 0) return rotated;
      // An IDR that arrives before both SPS and PPS is dropped, without returning -1.
      if (sps_.empty() || pps_.empty()) {
        TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "need sps/pps while wrting keyframe";
        ClearPictureLocked();
        pictureDropped_ = true;
        pictureHasSlice_ = true;
        return result;
      }
      pictureIsKey_ = true;
    }
  }
  // Slices and data partition units (types 2–4) of a dropped picture are discarded.
  if (pictureDropped_ && (slice || type == 2 || type == 3 || type == 4)) {
    return waitingForKeyFrame_ ? -1 : result;
  }
  // A chunk holds at most kMaxUnitsPerChunk units (the reader's limit) and
  // a bounded size: a larger picture goes on in a chunk of its own.
  const size_t keyUnits = pictureIsKey_ ? 2 : 0;
  if (pictureUnits_ + keyUnits + 1 > kMaxUnitsPerChunk || picture_.size() + len > kMaxChunkBytes) {
    const int flushed = FlushPictureLocked();
    if (flushed != 0) result = flushed;
    // Keeps the next slice from being judged as the first slice of a new picture. The continuation
    // chunk has pictureIsKey_ cleared, so it is written without SPS and PPS.
    pictureHasSlice_ = true;  // the rest of the picture follows
  }
  AppendUnit(picture_, nal, len);
  ++pictureUnits_;
  if (slice) pictureHasSlice_ = true;
  return result;
}

void AVIWriter::AppendUnit(std::vector<uint8_t>& out, const uint8_t* nal, size_t len) {
  // A four-byte start code is always written, whatever the input used.
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode, kStartCode + 4);
  out.insert(out.end(), nal, nal + len);
}

// Leaves sps_, pps_ and waitingForKeyFrame_ untouched.
void AVIWriter::ClearPictureLocked() {
  picture_.clear();
  pictureUnits_ = 0;
  pictureHasSlice_ = false;
  pictureIsKey_ = false;
  pictureDropped_ = false;
}

// Returns 0 when no rotation is due. With fileStart_ 1000 and maxDuration_ 60, now 1061 rotates
// (61 > 60) but 1060 does not.
int AVIWriter::RotateIfDueLocked() {
  const int64_t now = clock_->NowSeconds();
  // A part cut by a failed write ends here; the next may find room again.
  const bool cut = NamedByPicturesLocked() && aviFile_->WriteError() != 0;
  if (!(cut || now - fileStart_ > maxDuration_ || (hourSplit_ && now >= nextHour_))) return 0;
  const int64_t splitUs = RecordingTimeUs(now);
  // A part left under its working name loses nothing: the recording goes on.
  const int stopped = StopFileLocked(now, partStartUs_, splitUs);
  // A name clash or a part already cut lets the recording go on; any other stop failure ends it.
  if (stopped != 0 && stopped != kNameTaken && !cut) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "writeVideoData stop error.";
    started_ = false;
    return -1;
  }
  partStartUs_ = splitUs;
  split_ = true;
  if (StartFileLocked(dir_, 0, width_, height_, fps_, bitrate_) != 0) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "writeVideoData start error.";
    started_ = false;
    return -1;
  }
  return 0;
}

// Writes only a picture that was not dropped, has units, and is a key picture or follows one. A
// key chunk is SPS, PPS and then the picture, and writing it ends the wait. The picture state is
// cleared in every case.
int AVIWriter::FlushPictureLocked() {
  const bool key = pictureIsKey_;
  const bool write = !pictureDropped_ && pictureUnits_ > 0 && (key || !waitingForKeyFrame_);
  int result = 0;
  // A part named by its pictures begins where its first one did.
  if (write && chunksInFile_ == 0 && NamedByPicturesLocked()) partStartUs_ = RecordingTimeUs(pictureStartSeconds_);
  if (write && key) {
    std::vector<uint8_t> chunk;
    chunk.reserve(sps_.size() + pps_.size() + picture_.size());
    chunk.insert(chunk.end(), sps_.begin(), sps_.end());
    chunk.insert(chunk.end(), pps_.begin(), pps_.end());
    chunk.insert(chunk.end(), picture_.begin(), picture_.end());
    const int32_t size = static_cast<int32_t>(chunk.size());
    // A short write counts as a failure, and the chunk is not counted.
    if (aviFile_->WriteVideo(chunk.data(), size) < size) {
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "writeKeyFrame failed";
      result = -1;
    } else {
      waitingForKeyFrame_ = false;
      ++chunksInFile_;
    }
  } else if (write) {
    const int32_t size = static_cast<int32_t>(picture_.size());
    if (aviFile_->WriteVideo(picture_.data(), size) < size) {
      TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "writeVideoData error,length:" << size;
      result = -1;
    } else {
      ++chunksInFile_;
    }
  }
  ClearPictureLocked();
  return result;
}

// Takes no lock and does not check started_; only the file's own write result decides success.
int AVIWriter::WriteAudio(const uint8_t* data, int length) {
  if (!audio_) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "audioStream not enabled";
    return -1;
  }
  if (aviFile_->WriteAudio(data, length) < length) {
    TAVRIN_LOG(LS_ERROR) << "AVIWriter|" << "writeAudioData error,length:" << length;
    return -1;
  }
  return 0;
}

bool AVIWriter::IsStarted() {
  std::lock_guard<std::mutex> lock(writerLock_);
  return started_;
}

int AVIWriter::WriteError() {
  std::lock_guard<std::mutex> lock(writerLock_);
  // An audio write (outside the writer's lock) may have failed first.
  return writeError_ != 0 ? writeError_ : aviFile_->WriteError();
}

// Reads the current working path under the lock.
std::string AVIWriter::WorkingPathForTesting() {
  std::lock_guard<std::mutex> lock(writerLock_);
  return workingPath_;
}

}  // namespace tavrin
