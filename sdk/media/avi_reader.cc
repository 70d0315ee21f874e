/*
 * Plays AVI recordings: callers' threads only record requests under readerLock_ and post messages,
 * while the reader's own thread does every file read, pacing step and delivery. OpenFile stores
 * the request and posts kMsgOpen. Open reads forward to the offset and the next key chunk, then
 * starts a chain of kMsgTick messages; each Tick sends one pending chunk and reposts itself for
 * the next interval until the file ends. Stop posts kMsgStop, whose handler closes everything and
 * signals the condition Stop waits on. An owning wrapper lets a reader whose thread is stuck
 * outlive its owner.
 */
#include "sdk/media/avi_reader.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "engine/codec_specific_info.h"
#include "engine/video_codec_interface.h"
#include "sdk/codec/start_code.h"
#include "sdk/media/video_file_index.h"

namespace tavrin {
namespace {

enum : uint32_t { kMsgOpen = 1, kMsgTick = 2, kMsgStop = 3 };
// These are whole NAL header bytes, so a unit of these types with another nal_ref_idc value does
// not match them.
constexpr uint8_t kNalIdr = 0x65, kNalSps = 0x67, kNalPps = 0x68;

// One RTP time line for every reader of the process, so a call that moves
// from one file to the next never sees its time stamps jump back.
std::atomic<uint32_t> gRtpTimestamp{0};
// Counts AviReader objects constructed and not yet destroyed; LiveCount reads it.
std::atomic<int> gLiveReaders{0};

// Owns a reader; when the reader's thread outlives Stop's wait, the reader
// goes to a thread that frees it once that thread has ended.
class OwnedAviReader : public FileReader {
 public:
  explicit OwnedAviReader(int stopWaitMs) : reader_(std::make_unique<AviReader>(stopWaitMs)) {}
  ~OwnedAviReader() override {
    // When the stop ended the thread, unique_ptr frees the reader here. Otherwise the detached
    // thread's reset runs ~AviReader, whose thread_.Stop keeps that thread until the reader's
    // thread has ended.
    if (reader_->Stop() == 0) return;
    std::thread([reader = std::move(reader_)]() mutable { reader.reset(); }).detach();
  }
  int SetCallback(webrtc::EncodedImageCallback* callback) override { return reader_->SetCallback(callback); }
  int SetObserver(FileReaderObserver* observer) override { return reader_->SetObserver(observer); }
  int RequestKeyFrame() override { return reader_->RequestKeyFrame(); }
  int OpenFile(const std::string& path, int offset, int total) override { return reader_->OpenFile(path, offset, total); }
  int Stop() override { return reader_->Stop(); }
  int SetVideoParams(int width, int height, int fps) override { return reader_->SetVideoParams(width, height, fps); }
  int GetCurrentTime(int* seconds) override { return reader_->GetCurrentTime(seconds); }

 private:
  std::unique_ptr<AviReader> reader_;
};

// The NAL header byte of a chunk: after a three-byte start code, else after
// a four-byte one; -1 when the chunk is too short to hold it.
int NalHeader(const uint8_t* data, size_t length) {
  // The short start code is taken only when byte 0 is 0 and byte 2 is 1. A chunk starting 00 00 00
  // 01 has byte 2 at 0, so its header is read at 4.
  const bool shortStartCode = length >= 3 && data[0] == 0 && data[2] == 1;
  const size_t at = shortStartCode ? 3 : 4;
  // -1 equals none of the NAL constants, so such a chunk is neither a key frame nor an SPS.
  return length > at ? data[at] : -1;
}

}  // namespace

std::unique_ptr<FileReader> FileReader::createFileReader(int type) {
  // Only type 0 has a reader. The owned kind is returned, so a stuck thread does not hold up its
  // release.
  if (type == 0) return AviReader::CreateOwned();
  TAVRIN_LOG(LS_ERROR) << "AviReader|" << "FileReader create err:" << type;
  return nullptr;
}

std::unique_ptr<FileReader> AviReader::CreateOwned(int stopWaitMs) {
  return std::make_unique<OwnedAviReader>(stopWaitMs);
}

int AviReader::LiveCount() { return gLiveReaders.load(); }

AviReader::AviReader(int stopWaitMs) : stopWaitMs_(stopWaitMs), thread_("AviReader") {
  // The count rises before the thread starts and falls only after the destructor's join.
  ++gLiveReaders;
  thread_.Start();
}

AviReader::~AviReader() {
  // The members go with this object: the thread must have ended first.
  if (Stop() != 0) thread_.Stop();
  --gLiveReaders;
}

int AviReader::SetCallback(webrtc::EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(readerLock_);
  callback_ = callback;
  return 0;
}

int AviReader::SetObserver(FileReaderObserver* observer) {
  std::lock_guard<std::mutex> lock(readerLock_);
  observer_ = observer;
  return 0;
}

int AviReader::RequestKeyFrame() {
  std::lock_guard<std::mutex> lock(readerLock_);
  // A request that the next chunk sent already answers is dropped, so it never passes pictures
  // over.
  if (!keyAhead_) keyFrameRequested_ = true;
  return 0;
}

int AviReader::OpenFile(const std::string& path, int timeOffsetSeconds, int totalSeconds) {
  {
    std::lock_guard<std::mutex> lock(readerLock_);
    // Both partners are needed before anything plays. When both are missing, the log names the
    // observer.
    if (!observer_ || !callback_) {
      TAVRIN_LOG(LS_ERROR) << "AviReader|" << (observer_ ? "callback not set" : "Observer not set");
      return -1;
    }
    if (stopped_) {
      TAVRIN_LOG(LS_INFO) << "AviReader|" << "stop is called,don't Openfile";
      return -1;
    }
    // A later OpenFile before the thread runs replaces this request; each posted kMsgOpen then
    // opens the latest one.
    pendingOpen_ = OpenRequest{path, timeOffsetSeconds, totalSeconds};
    // Playback of the file begins on a key chunk.
    keyFrameRequested_ = false;
    keyAhead_ = true;
  }
  thread_.Post(this, kMsgOpen);
  return 0;
}

int AviReader::Stop() {
  {
    std::unique_lock<std::mutex> lock(readerLock_);
    // After a join, every further call returns 0 at once.
    if (joined_) return 0;
    const bool first = !stopped_;
    stopped_ = true;
    // Only the first call posts the stop message; later calls only wait.
    if (first) thread_.Post(this, kMsgStop);
    // After one timeout, later calls check without waiting, so each gives up at once and the
    // warning is logged once.
    const auto wait = std::chrono::milliseconds(stopTimedOut_ ? 0 : stopWaitMs_);
    if (!threadFinishedEvent_.wait_for(lock, wait, [this] { return threadFinished_; })) {
      if (!stopTimedOut_) TAVRIN_LOG(LS_WARNING) << "AviReader|" << "timeout to wait AviReader stop";
      stopTimedOut_ = true;
      return -1;
    }
    joined_ = true;
  }
  // joined_ is already set, and the join happens after readerLock_ is released.
  thread_.Stop();
  return 0;
}

void AviReader::FinishOnThread() {
  // Drops any tick or open still queued for this handler, so nothing runs after the stop.
  // shrink_to_fit then gives back the buffer's memory, not only its contents.
  thread_.Clear(this);
  file_.Close();
  frame_.clear();
  frame_.shrink_to_fit();
  playing_ = false;
  framePending_ = false;
  {
    std::lock_guard<std::mutex> lock(readerLock_);
    callback_ = nullptr;
    observer_ = nullptr;
    // It is set under the lock that Stop's predicate reads and then notified, so a Stop that
    // starts waiting after this still sees it.
    threadFinished_ = true;
  }
  threadFinishedEvent_.notify_all();
  thread_.Quit();
}

webrtc::EncodedImageCallback* AviReader::LiveCallback() {
  std::lock_guard<std::mutex> lock(readerLock_);
  // Once a stop is asked for, the thread gets null and calls nothing, even before it handles
  // kMsgStop.
  return stopped_ ? nullptr : callback_;
}

FileReaderObserver* AviReader::LiveObserver() {
  std::lock_guard<std::mutex> lock(readerLock_);
  return stopped_ ? nullptr : observer_;
}

int AviReader::SetVideoParams(int width, int height, int fps) {
  // Each side must be 1 to 4096 pixels and the rate 1 to 120 fps. The values take effect at the
  // next Open, which copies them.
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension || fps < 1 ||
      fps > kMaxFps) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << "bad video params:" << width << "x" << height << "@" << fps;
    return -1;
  }
  std::lock_guard<std::mutex> lock(readerLock_);
  width_ = width;
  height_ = height;
  fps_ = fps;
  return 0;
}

int AviReader::GetCurrentTime(int* seconds) {
  std::lock_guard<std::mutex> lock(readerLock_);
  if (!positionValid_) return -1;
  // Before the first delivery, the position is that of the opened picture; after it, the position
  // runs on with the clock. For example, a base of 1005000 ms plus 1000 ms played gives 1006 s,
  // with division truncating.
  const int64_t played = firstDeliveryMs_ < 0 ? 0 : rtc::TimeMillis() - firstDeliveryMs_;
  if (seconds) *seconds = static_cast<int>((positionBaseMs_ + played) / 1000);
  return 0;
}

void AviReader::OnMessage(rtc::Message* msg) {
  if (msg->message_id == kMsgOpen) {
    OpenRequest request;
    {
      std::lock_guard<std::mutex> lock(readerLock_);
      // An open handled after Stop was asked for is dropped.
      if (stopped_) return;
      request = pendingOpen_;
    }
    Open(request);
  } else if (msg->message_id == kMsgTick) {
    Tick();
  } else if (msg->message_id == kMsgStop) {
    FinishOnThread();
  }
}

void AviReader::Open(const OpenRequest& request) {
  // Only this handler starts a chain of ticks, so one chain runs at a time.
  thread_.Clear(this, kMsgTick);
  playing_ = false;
  framePending_ = false;
  path_ = request.path;
  // total only has to be positive; a non-positive one stops here with no observer call.
  if (request.total <= 0) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << " total time:" << request.total << " error";
    return;
  }
  int fps;
  {
    std::lock_guard<std::mutex> lock(readerLock_);
    frameWidth_ = width_;
    frameHeight_ = height_;
    fps = fps_;
  }
  if (fps <= 0) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << "video params not set";
    return;
  }
  file_.Close();
  FileReaderObserver* observer = LiveObserver();
  if (file_.Open(AviFile::AVI_VIDEO, request.path.c_str(), false) != 0) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << " open file:" << request.path << " error";
    if (observer) observer->OnReadFileError(request.path);
    return;
  }
  TAVRIN_LOG(LS_INFO) << "AviReader|" << "reading history file:" << request.path
                      << ",timeoffset:" << request.offset << ",total:" << request.total;
  // The file's own rate when it states a usable one: a recording made at
  // another rate than today's setting still plays at its real speed.
  const AviStreamHeader header = file_.VideoStreamHeader();
  // The division is integer: 30000/1001 gives 29, and a rate outside 1 to 120 leaves the set one.
  if (header.dwScale > 0 && header.dwRate / header.dwScale >= 1 &&
      header.dwRate / header.dwScale <= static_cast<uint32_t>(kMaxFps)) {
    fps = static_cast<int>(header.dwRate / header.dwScale);
  }
  // The interval is in integer milliseconds: 10 fps gives 100 and 3 fps gives 333.
  intervalMs_ = 1000 / fps;
  // Holds one I420 picture's bytes at the set size (64x64 gives 6144); its size is the room passed
  // to each read.
  frame_.assign(static_cast<size_t>(frameWidth_) * frameHeight_ * 3 / 2, 0);
  framesRead_ = 0;
  int32_t start = 0;
  // When the name has no start time, start stays 0 and positions count from 0.
  if (!VideoFileIndex::ParseName(request.path, &start, nullptr)) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << "no start time in name:" << request.path;
  }
  // Counts the pictures before the offset: 3 s at 100 ms each passes 30. Each one is read, not
  // sought, and running out of file ends playback with OnReadEOF.
  const int64_t skip = request.offset > 0 ? static_cast<int64_t>(request.offset) * 1000 / intervalMs_ : 0;
  for (int64_t i = 0; i < skip; ++i) {
    if (ReadFrame(Skip::kNone) != kRead) return;
  }
  // Then reads forward to the first chunk led by an SPS, which stays pending for the first tick.
  if (ReadFrame(Skip::kToKey) != kRead) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << "failed to read keyframe from file";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(readerLock_);
    // framesRead_ counts the opened chunk too, so that chunk's number is framesRead_ - 1. With
    // offset 3 s and key chunks every 25, chunk 50 gives start*1000 + 5000.
    positionBaseMs_ = static_cast<int64_t>(start) * 1000 + (framesRead_ - 1) * intervalMs_;
    firstDeliveryMs_ = -1;
    positionValid_ = true;
  }
  playing_ = true;
  // Due now: the first tick sends the pending key chunk at once.
  nextDueMs_ = rtc::TimeMillis();
  thread_.Post(this, kMsgTick);
}

AviReader::ReadResult AviReader::ReadFrame(Skip skip) {
  bool untilKey = skip == Skip::kToKey;
  if (skip == Skip::kIfRequested) {
    std::lock_guard<std::mutex> lock(readerLock_);
    // The request is sampled once per read; one arriving mid-read waits for the next read.
    untilKey = keyFrameRequested_;
  }
  int64_t passed = 0;
  for (;; ++passed) {
    // length carries the room in and the chunk's size out.
    int32_t length = static_cast<int32_t>(frame_.size());
    if (file_.ReadVideo(frame_.data(), length) != 0) {
      TAVRIN_LOG(LS_INFO) << "AviReader|" << "read video err,read total:" << framesRead_;
      // A failed read counts as the file's end. Playback stops and the observer hears OnReadEOF,
      // also while Open is still seeking.
      NotifyEnd();
      return kEnd;
    }
    ++framesRead_;
    frameLength_ = static_cast<size_t>(length);
    const int nal = NalHeader(frame_.data(), frameLength_);
    // A chunk led by an IDR, SPS or PPS goes out as a key frame, but only an SPS-led chunk ends a
    // key search.
    frameIsKey_ = nal == kNalIdr || nal == kNalSps || nal == kNalPps;
    if (untilKey && nal != kNalSps) continue;
    {
      std::lock_guard<std::mutex> lock(readerLock_);
      // Any SPS chunk read answers a pending request, whether it was searched for or not.
      if (nal == kNalSps) {
        keyFrameRequested_ = false;
        keyAhead_ = true;
      }
      // The pictures passed over are time played: the position keeps to
      // the picture sent.
      if (playing_) positionBaseMs_ += passed * intervalMs_;
    }
    // The chunk waits in frame_ until Tick finds it due.
    framePending_ = true;
    return kRead;
  }
}

void AviReader::NotifyEnd() {
  // Ends the tick chain: the next Tick returns at once and posts nothing.
  playing_ = false;
  framePending_ = false;
  if (FileReaderObserver* observer = LiveObserver()) observer->OnReadEOF(path_);
}

void AviReader::Tick() {
  // A tick left after the end, or after a new Open's reset, ends the chain here.
  if (!playing_) return;
  // A chunk read on an earlier tick but not yet due stays pending, so it is never read twice.
  if (!framePending_ && ReadFrame(Skip::kIfRequested) != kRead) return;
  const int64_t now = rtc::TimeMillis();
  // The tick is early, so it sleeps for exactly the rest of the wait.
  if (now < nextDueMs_) {
    thread_.PostDelayed(nextDueMs_ - now, this, kMsgTick);
    return;
  }
  Deliver(now);
  framePending_ = false;
  // One frame per interval from the previous one; a thread held up for
  // longer than an interval starts afresh rather than bursting to catch up.
  nextDueMs_ = now - nextDueMs_ > intervalMs_ ? now + intervalMs_ : nextDueMs_ + intervalMs_;
  thread_.PostDelayed(nextDueMs_ - now, this, kMsgTick);
}

void AviReader::Deliver(int64_t nowMs) {
  int64_t playedMs;
  int64_t baseMs;
  {
    std::lock_guard<std::mutex> lock(readerLock_);
    // A file's first delivery fixes the clock origin; later ones add the time since then to the
    // base.
    if (firstDeliveryMs_ < 0) firstDeliveryMs_ = nowMs;
    playedMs = nowMs - firstDeliveryMs_;
    baseMs = positionBaseMs_;
    // Once a delta chunk goes out, a key request must pass pictures over.
    if (NalHeader(frame_.data(), frameLength_) != kNalSps) keyAhead_ = false;
  }
  webrtc::RTPFragmentationHeader fragmentation;
  // A chunk with no start code is dropped, yet it still uses its slot in the pacing.
  if (webrtc::FragmentAtStartCodes(frame_.data(), frameLength_, &fragmentation) == 0) {
    TAVRIN_LOG(LS_ERROR) << "AviReader|" << "Start code is not found!";
    return;
  }
  webrtc::EncodedImage image(frame_.data(), frameLength_, frame_.size());
  image._encodedWidth = static_cast<uint32_t>(frameWidth_);
  image._encodedHeight = static_cast<uint32_t>(frameHeight_);
  // NTP milliseconds are Unix milliseconds plus the offset from 1900 to 1970. For example, start
  // 1000 s and chunk 50 give 1005000 + kNtpOffsetMs.
  image.ntp_time_ms_ = baseMs + playedMs + kNtpOffsetMs;
  image.capture_time_ms_ = image.ntp_time_ms_ / 1000;
  // RTP video runs at 90 ticks per millisecond, so 100 ms adds 9000. fetch_add hands out the value
  // before the advance, so readers in the process do not share a stamp.
  image._timeStamp = gRtpTimestamp.fetch_add(static_cast<uint32_t>(intervalMs_ * 90));
  image._frameType = frameIsKey_ ? webrtc::kKeyFrame : webrtc::kDeltaFrame;
  image._completeFrame = true;
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH264;
  // The callback is called without readerLock_.
  if (webrtc::EncodedImageCallback* callback = LiveCallback()) callback->Encoded(image, &info, &fragmentation);
}

}  // namespace tavrin
