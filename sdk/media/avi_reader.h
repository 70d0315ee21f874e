// Plays one AVI recording into the engine's encoded-frame consumer as if the
// H.264 encoder had produced it, on a thread of its own named "AviReader".
// A file opens at a time offset and playback starts at the first key frame
// (a chunk that begins with a sequence parameter set) at or after it; then
// one chunk goes out per frame interval of the file's frame rate, measured
// on the injectable clock (rtc::TimeMillis), the thread sleeping until the
// next one is due. Time stamps follow the file's name: "<start>-<seconds>.avi"
// with start in Unix seconds (video_file_index.h).
//
// A key-frame request passes over delta chunks to the next key chunk, and
// the position moves with the chunks passed over. A request that the next
// chunk sent already answers (a key chunk is next, or none was delivered
// since the last key chunk, as at the start of playback) costs nothing.
//
// Threads: OpenFile, RequestKeyFrame, SetVideoParams and Stop come from the
// camera role's worker; GetCurrentTime from the engine's RTCP path; reading,
// pacing and delivery happen on the reader's thread, which owns the file and
// the frame buffer. readerLock_ guards what these threads share; the
// callback and the observer are called without it, and never once a stop is
// asked for. Stop waits at most stopWaitMs for the thread to finish: a
// callback stuck in the engine must not hang the camera's worker. An
// AviReader owned directly joins its thread in its destructor; one made by
// CreateOwned (FileReader::createFileReader) is handed to a thread of its
// own when its wait ran out, and freed there once its thread has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_handler.h"
#include "base/thread.h"
#include "sdk/media/avi_file.h"
#include "sdk/media/file_reader.h"

namespace tavrin {

class AviReader : public FileReader, public rtc::MessageHandler {
 public:
  static constexpr int kMaxDimension = 4096;
  static constexpr int kMaxFps = 120;
  // Milliseconds from 1900 (NTP) to 1970.
  static constexpr int64_t kNtpOffsetMs = 2208988800000LL;

  static constexpr int kStopWaitMs = 5000;

  explicit AviReader(int stopWaitMs = kStopWaitMs);
  ~AviReader() override;

  // A reader that frees itself once its thread ends (see above).
  static std::unique_ptr<FileReader> CreateOwned(int stopWaitMs = kStopWaitMs);
  // Readers alive in the process.
  static int LiveCount();

  int SetCallback(webrtc::EncodedImageCallback* callback) override;
  int SetObserver(FileReaderObserver* observer) override;
  int RequestKeyFrame() override;
  int OpenFile(const std::string& path, int timeOffsetSeconds, int totalSeconds) override;
  // 0 once the thread has ended; -1 when it did not within stopWaitMs (a
  // later call waits no more).
  int Stop() override;
  int SetVideoParams(int width, int height, int fps) override;
  int GetCurrentTime(int* seconds) override;

  void OnMessage(rtc::Message* msg) override;

 private:
  struct OpenRequest {
    std::string path;
    int offset = 0;
    int total = 0;
  };
  enum ReadResult { kRead, kEnd };
  // What the next read passes over: nothing, or delta chunks up to the next
  // key chunk always or only while a key frame is requested.
  enum class Skip { kNone, kToKey, kIfRequested };

  // Reader thread only.
  void Open(const OpenRequest& request);
  void Tick();
  // Reads the next chunk into the frame buffer, passing over what `skip`
  // says; the chunks passed over while playing move the position.
  ReadResult ReadFrame(Skip skip);
  void Deliver(int64_t nowMs);
  void NotifyEnd();
  void FinishOnThread();
  // Null once a stop is asked for.
  webrtc::EncodedImageCallback* LiveCallback();
  FileReaderObserver* LiveObserver();

  const int stopWaitMs_;
  rtc::Thread thread_;

  std::mutex readerLock_;  // guards the fields up to the next comment
  webrtc::EncodedImageCallback* callback_ = nullptr;
  FileReaderObserver* observer_ = nullptr;
  bool keyFrameRequested_ = false;
  // The next chunk sent answers a key-frame request: a key chunk is read and
  // not yet sent, or no delta chunk was delivered since the last key chunk.
  bool keyAhead_ = false;
  bool stopped_ = false;
  bool threadFinished_ = false;  // the thread handled the stop
  bool stopTimedOut_ = false;
  bool joined_ = false;
  std::condition_variable threadFinishedEvent_;
  OpenRequest pendingOpen_;
  int width_ = 0, height_ = 0, fps_ = 0;
  bool positionValid_ = false;
  int64_t positionBaseMs_ = 0;    // Unix ms of the first frame delivered
  int64_t firstDeliveryMs_ = -1;  // clock ms of that delivery; -1 before it

  // Reader thread only.
  AviFile file_;
  std::string path_;
  std::vector<uint8_t> frame_;
  size_t frameLength_ = 0;
  bool frameIsKey_ = false;
  bool framePending_ = false;
  bool playing_ = false;
  int frameWidth_ = 0, frameHeight_ = 0;
  int64_t intervalMs_ = 100;
  int64_t nextDueMs_ = 0;
  int64_t framesRead_ = 0;
};

}  // namespace tavrin
