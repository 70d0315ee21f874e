/*
 * Records the H.264 encoder's output to AVI files and plays recorded files back in place of live
 * video, for a peer that asks over history messages. It does this by installing itself as the
 * encoder's encode-complete callback and key-frame hook. Encoded feeds each frame to the writer
 * while recording and drops live frames while reading, so only the FileReader's frames reach the
 * saved engine callback, through PlaybackSink. The flags, reader, writer, capturer, ids and saved
 * callback share stateLock_; readers and capturers are moved out under it and stopped after it is
 * released. OnMediaContextReleased ends recording and playback and hands the encoder back its
 * saved callback.
 */
#include "sdk/media/camera_role.h"

#include <msgpack/object.hpp>

#include <cstring>

#include "base/logging.h"
#include "engine/byte_io.h"
#include "sdk/codec/h264_encoder.h"
#include "sdk/media/avi_writer.h"
#include "sdk/media/video_file_index.h"
#include "sdk/media/window_capturer.h"
#include "sdk/msg/history_messages.h"
#include "sdk/msg/peer_messages.h"

namespace tavrin {
namespace {

constexpr char kTag[] = "MediaAgent|";
// RTCP packet type of a sender report, matched against the second byte of each packet in
// OnRtcpPacket.
constexpr uint8_t kRtcpSenderReport = 200;

}  // namespace

// Receives the file reader's frames and passes them to the engine callback saved by Interpose, but
// only while reading_ is set, so a reader still draining after StopReadHistory adds nothing to the
// stream; a dropped frame returns 0.
int32_t CameraRole::PlaybackSink::Encoded(webrtc::EncodedImage& image,
                                          const webrtc::CodecSpecificInfo* info,
                                          const webrtc::RTPFragmentationHeader* fragmentation) {
  // The pointer is copied under the lock and called after it is released, so the engine is never
  // entered with stateLock_ held.
  webrtc::EncodedImageCallback* engine;
  {
    std::lock_guard<std::mutex> lock(role_->stateLock_);
    engine = role_->reading_ ? role_->savedCallback_ : nullptr;
  }
  return engine ? engine->Encoded(image, info, fragmentation) : 0;
}

// A null clock falls back to SystemAviWallClock; the clock supplies the seconds passed to the
// writer at Stop.
CameraRole::CameraRole(CameraRoleHost* host, int role, AviWallClock* wallClock)
    : host_(host), role_(role), wallClock_(wallClock ? wallClock : SystemAviWallClock()) {}

// Reader and capturer are taken out under the lock but stopped after it is released, since their
// threads call back into methods that take stateLock_ (OnReadEOF, for one).
CameraRole::~CameraRole() {
  std::unique_ptr<FileReader> reader;
  std::unique_ptr<WindowCapturer> capturer;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    reader = std::move(reader_);
    capturer = std::move(capturer_);
    reading_ = false;
  }
  if (reader) reader->Stop();
  if (capturer) capturer->Stop();
  std::lock_guard<std::mutex> lock(stateLock_);
  if (recording_) StopWriterLocked();
  recording_ = false;
  writer_.reset();
}

// Caller must hold stateLock_. A null writer_ is allowed; a non-zero Stop result is logged with
// its errno text, and the writer is freed either way.
void CameraRole::StopWriterLocked() {
  if (writer_ && writer_->Stop(wallClock_->NowSeconds()) != 0) {
    TAVRIN_LOG(LS_ERROR) << kTag << "recording not written whole, error " << writer_->WriteError() << ": "
                         << std::strerror(writer_->WriteError());
  }
  writer_.reset();
}

bool CameraRole::CheckCameraRole(const char* operation) {
  if (role_ == ROLE_CAMERA) return true;
  TAVRIN_LOG(LS_ERROR) << kTag << operation << ": Check failed: role_ == ROLE_CAMERA";
  return false;
}

// The index is rebuilt for the new directory; GetVideoList, OnReadEOF and PlayFromTime all look up
// files through it.
void CameraRole::SetVideoDir(const std::string& dir) {
  TAVRIN_LOG(LS_INFO) << kTag << "set video dir:" << dir;
  std::lock_guard<std::mutex> lock(stateLock_);
  videoDir_ = dir;
  index_ = std::make_unique<VideoFileIndex>(dir);
}

// The directory passed here is what the writer uses; videoDir_ is only checked to be set.
void CameraRole::StartRecord(const std::string& dir, int durationSeconds) {
  if (!CheckCameraRole("StartRecord")) return;
  // Fetched before taking the lock so the host is not called with stateLock_ held.
  const VideoParameters params = host_->GetVideoParameters();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (videoDir_.empty()) {
      TAVRIN_LOG(LS_ERROR) << kTag << "StartRecord: Check failed: !videoDir_.empty()";
      return;
    }
    if (recording_) {
      TAVRIN_LOG(LS_ERROR) << kTag << "still recording!";
      return;
    }
    TAVRIN_LOG(LS_INFO) << kTag << "start record video";
    writer_ = std::make_unique<AVIWriter>(false, true, wallClock_);
    // Named "<start>-<seconds>.avi", each part from its own span: the form
    // the recording index reads back.
    writer_->SetFinalNames(AVIWriter::FinalNames::kUnixStartAndSeconds);
    // On failure writer_ stays allocated with recording_ still false; a later StopRecord frees it.
    if (writer_->Start(dir, durationSeconds, params.width, params.height, params.maxFramerate,
                       params.maxBitrate) != 0) {
      TAVRIN_LOG(LS_INFO) << kTag << "failed to start history writer";
      return;
    }
    recording_ = true;
  }
  // Called after the lock is released because Interpose takes stateLock_ itself and calls into the
  // host.
  Interpose();
}

void CameraRole::StopRecord() {
  if (role_ != ROLE_CAMERA) {
    CheckCameraRole("StopRecord");
    return;
  }
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!recording_) {
    TAVRIN_LOG(LS_ERROR) << kTag << "recorder is stopped!";
    writer_.reset();
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "stop record video";
  recording_ = false;
  // The writer takes Unix seconds: its naming and its 5-second rule count
  // from there.
  StopWriterLocked();
}

// A non-camera role reports false.
bool CameraRole::IsRecording() {
  if (!CheckCameraRole("IsRecording")) return false;
  std::lock_guard<std::mutex> lock(stateLock_);
  return recording_;
}

// The reading_ check and the install below run under separate locks; the host call and reader
// setup sit between them without the lock.
void CameraRole::StartReadHistory() {
  if (!CheckCameraRole("StartReadHistory")) return;
  const VideoParameters params = host_->GetVideoParameters();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (reading_) {
      TAVRIN_LOG(LS_ERROR) << kTag << "still reading!";
      return;
    }
  }
  // Interposition comes before the reader starts producing, so live frames are already diverted
  // when playback frames arrive.
  Interpose();
  std::unique_ptr<FileReader> reader = FileReader::createFileReader(0);
  reader->SetCallback(&playbackSink_);
  reader->SetObserver(this);
  reader->SetVideoParams(params.width, params.height, params.maxFramerate);
  std::unique_ptr<FileReader> previous;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // Any reader left in reader_ is swapped out here and stopped after the lock is released.
    previous = std::move(reader_);
    reader_ = std::move(reader);
    reading_ = true;
  }
  if (previous) previous->Stop();
}

void CameraRole::StopReadHistory() {
  if (!CheckCameraRole("StopReadHistory")) return;
  std::unique_ptr<FileReader> reader;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (!reading_) {
      TAVRIN_LOG(LS_ERROR) << kTag << "reader is stopped!";
      return;
    }
    reading_ = false;
    reader = std::move(reader_);
  }
  // Joined before it is freed, and without the lock: its thread may be
  // waiting for it in OnReadEOF.
  if (reader) reader->Stop();
}

// Returns -1 when no playback is running; otherwise the reader's own result. The file is opened
// with the lock held.
int CameraRole::OpenHistoryFile(const std::string& file, int offsetSeconds, int endTime) {
  if (!CheckCameraRole("OpenHistoryFile")) return -1;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!reading_ || !reader_) {
    TAVRIN_LOG(LS_ERROR) << kTag << "reader is stopped!";
    return -1;
  }
  return reader_->OpenFile(file, offsetSeconds, endTime);
}

// With no index (SetVideoDir never called) the list is emptied and -1 returned.
int CameraRole::GetVideoList(std::vector<std::pair<int32_t, int32_t>>* out) {
  if (!CheckCameraRole("GetVideoList")) return -1;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!index_) {
    if (out) out->clear();
    return -1;
  }
  return index_->GetVideoList(out);
}

// interposeWanted_ is set first so that OnMediaContextCreated can repeat the interposition when it
// cannot be done now.
void CameraRole::Interpose() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    interposeWanted_ = true;
    if (interposed_) return;
  }
  // Before the context exists the encoder has no consumer of the engine's
  // to keep; the interposition waits for OnMediaContextCreated.
  if (!host_->MediaRunning()) return;
  webrtc::H264Encoder* encoder = host_->Encoder();
  if (!encoder) return;
  webrtc::EncodedImageCallback* current = encoder->GetEncodeCompleteCallback();
  // Saving this object as savedCallback_ would make Encoded call itself; a repeat call is ignored.
  if (current == this) return;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    savedCallback_ = current;
    interposed_ = true;
  }
  encoder->SetKeyFrameRequestHook(this);
  encoder->RegisterEncodeCompleteCallback(this);
}

void CameraRole::OnMediaContextCreated() {
  bool wanted;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    wanted = interposeWanted_;
  }
  if (wanted) Interpose();
}

// Clearing interposeWanted_ means a new context is not interposed until StartRecord or
// StartReadHistory asks again.
void CameraRole::OnMediaContextReleased() {
  std::unique_ptr<FileReader> reader;
  std::unique_ptr<WindowCapturer> capturer;
  webrtc::EncodedImageCallback* saved = nullptr;
  bool wasInterposed;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    reader = std::move(reader_);
    reading_ = false;
    capturer = std::move(capturer_);
    wasInterposed = interposed_;
    saved = savedCallback_;
    savedCallback_ = nullptr;
    interposed_ = false;
    interposeWanted_ = false;
    // A recording ends with the call whose encoder it records: the next
    // call's encoder is another, started afresh.
    if (recording_) {
      TAVRIN_LOG(LS_INFO) << kTag << "stop record video";
      recording_ = false;
      StopWriterLocked();
    }
  }
  if (reader) reader->Stop();
  if (capturer) capturer->Stop();
  // The encoder gets its saved callback back only if it was interposed and the host still has an
  // encoder.
  if (wasInterposed) {
    if (webrtc::H264Encoder* encoder = host_->Encoder()) {
      encoder->RegisterEncodeCompleteCallback(saved);
      encoder->SetKeyFrameRequestHook(nullptr);
    }
  }
}

bool CameraRole::IsReading() {
  std::lock_guard<std::mutex> lock(stateLock_);
  return reading_;
}

bool CameraRole::ServiceMode() {
  std::lock_guard<std::mutex> lock(stateLock_);
  return serviceMode_;
}

// Each frame is written with its frame type while recording, whether or not playback is running.
int32_t CameraRole::Encoded(webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                            const webrtc::RTPFragmentationHeader* fragmentation) {
  webrtc::EncodedImageCallback* engine;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (recording_ && writer_) {
      writer_->WriteVideo(image._buffer, static_cast<int>(image._length), image._frameType);
    }
    if (reading_) return 0;  // the recording plays in place of live video
    engine = savedCallback_;
  }
  return engine ? engine->Encoded(image, info, fragmentation) : 0;
}

// Returns true when a playback reader took the request, false when there is no playback.
bool CameraRole::OnKeyFrameRequest() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!reading_ || !reader_) return false;
  reader_->RequestKeyFrame();
  return true;
}

// Runs on the reader's thread. A next file from the index is opened from offset 0, with its length
// as the end time; when there is none, the peer is told there is no recording.
void CameraRole::OnReadEOF(const std::string& file) {
  std::string from, to;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // StopReadHistory clears reading_ before joining the reader, so an EOF during shutdown ends
    // here.
    if (!reading_ || !reader_) return;  // playback is being stopped
    int32_t start = 0, seconds = 0;
    const std::string next = index_ ? index_->GetNextFile(file, &start, &seconds) : std::string();
    if (!next.empty()) {
      TAVRIN_LOG(LS_INFO) << kTag << "OnReadEOF,switching to next file:" << next << ",total:" << seconds;
      reader_->OpenFile(next, 0, seconds);
      return;
    }
    from = localId_;
    to = peerId_;
  }
  SendStatus(from, to, 0, kHistoryNoRecording);
}

// Ids are copied under the lock so the message is sent without it.
void CameraRole::OnReadTime(int seconds) {
  std::string from, to;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    from = localId_;
    to = peerId_;
  }
  SendStatus(from, to, seconds, kHistoryPosition);
}

void CameraRole::OnReadFileError(const std::string& file) {
  TAVRIN_LOG(LS_INFO) << kTag << "OnReadFileError:" << file;
  std::string from, to;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    from = localId_;
    to = peerId_;
  }
  SendStatus(from, to, 0, kHistoryReadError);
}

// Overwrites the NTP seconds of an outgoing sender report with the playback position. A packet
// longer than 15 bytes holds the 32-bit seconds field at bytes 8 to 11.
void CameraRole::OnRtcpPacket(int /*channel*/, uint8_t* data, int len) {
  if (!data || len <= 15 || data[1] != kRtcpSenderReport) return;
  int seconds = 0;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (!reading_ || !reader_ || reader_->GetCurrentTime(&seconds) != 0) return;
  }
  // The NTP seconds of the report: a client reads the playback position
  // as the time of the picture.
  const uint32_t ntpSeconds = static_cast<uint32_t>(seconds) + kNtpUnixOffset;
  // Written as two big-endian halves: for ntpSeconds 0x12345678, bytes 8-9 get 0x1234 and bytes
  // 10-11 get 0x5678; the fraction in bytes 12 to 15 is left as is.
  webrtc::WriteBe16(data + 8, static_cast<uint16_t>(ntpSeconds >> 16));
  webrtc::WriteBe16(data + 10, static_cast<uint16_t>(ntpSeconds));
}

void CameraRole::SendStatus(const std::string& from, const std::string& to, int32_t time,
                            int32_t code) {
  host_->SendMsg(PackHistoryStatus(from, to, time, code));
}

// With no playback running any caller is accepted; during playback only the caller that started
// it, held in peerId_.
bool CameraRole::FromPlaybackPeer(const MsgHeader& header, const char* what) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!reading_ || header.caller == peerId_) return true;
  TAVRIN_LOG(LS_INFO) << kTag << "drop " << what << " of " << header.caller
                      << ": history is played to " << peerId_;
  return false;
}

// The ids are set even when StartReadHistory returns early because playback is already running.
void CameraRole::StartHistory(const MsgHeader& header) {
  StartReadHistory();
  std::lock_guard<std::mutex> lock(stateLock_);
  localId_ = header.callee;
  peerId_ = header.caller;
}

// Returns true for messages consumed here. Call-setup messages start playback but return false so
// the conductor handles the call as well.
bool CameraRole::HandleHistoryMsg(const MsgHeader& header, const msgpack::object& body) {
  if (role_ != ROLE_CAMERA) return false;
  try {
    switch (header.msgId) {
      case kMsgAudioSetting: {
        const MsgAudioSetting msg = UnpackAudioSetting(body);
        if (FromPlaybackPeer(header, "audio setting")) {
          host_->EnableMike(msg.mike);
          host_->EnableSpeaker(msg.speaker);
        }
        return true;
      }
      case kMsgPlayVideoByTime: {
        const MsgPlayVideoByTime msg = UnpackPlayVideoByTime(body);
        if (FromPlaybackPeer(header, "seek")) PlayFromTime(header, msg.time);
        return true;
      }
      case kMsgGetVideoList: {
        // The request's content is unused; unpacking only makes a malformed body throw.
        UnpackGetVideoList(body);
        std::vector<std::pair<int32_t, int32_t>> list;
        GetVideoList(&list);
        MsgVideoList answer(kMsgVideoList);
        answer.caller = header.callee;
        answer.callee = header.caller;
        for (const auto& [start, seconds] : list) answer.list.push_back(MsgVideoSegment{start, seconds});
        host_->SendMsg(PackVideoList(answer));
        return true;
      }
      case kMsgReverseCall:
        if (UnpackReverseCall(body).history) StartHistory(header);
        return false;
      case kMsgCallRequestHistory:
      case kMsgSetupV2History:
        StartHistory(header);
        return false;
      case kMsgReverseCallFast:
        if (UnpackIntPairList(body).history) StartHistory(header);
        return false;
      default:
        return false;
    }
  } catch (const msgpack::type_error&) {
    // Requests meant for the camera are dropped here; the others go on to
    // the conductor, which reports the bad message itself.
    TAVRIN_LOG(LS_ERROR) << kTag << "bad cast in history message " << header.msgId;
    return header.msgId == kMsgAudioSetting || header.msgId == kMsgPlayVideoByTime ||
           header.msgId == kMsgGetVideoList;
  }
}

// A time inside a recorded file plays from the matching offset; a time in a gap plays the next
// file from its start. Example: file starting at 1000 lasting 60 s, time 1030 gives offset 30,
// status 1030 and OpenHistoryFile(name, 30, 60); time 2000 with the next file at 2100 gives offset
// 0 and status 2100.
void CameraRole::PlayFromTime(const MsgHeader& header, int32_t time) {
  bool haveDir;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    haveDir = !videoDir_.empty() && index_;
  }
  if (!haveDir) {
    SendStatus(header.callee, header.caller, 0, kHistoryNoDirectory);
    return;
  }
  std::string name;
  int32_t start = 0, seconds = 0, offset = 0;
  TAVRIN_LOG(LS_INFO) << kTag << "seek time:" << time;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    name = index_->FindFileOfTime(time, &start, &seconds);
    if (!name.empty()) {
      offset = time - start;
      TAVRIN_LOG(LS_INFO) << kTag << "get file:" << name;
    } else {
      name = index_->GetFirstFileAfter(time, &start, &seconds);
      if (!name.empty()) TAVRIN_LOG(LS_INFO) << kTag << "get next file:" << name;
    }
  }
  if (name.empty()) {
    TAVRIN_LOG(LS_INFO) << kTag << "file of time:" << time << " not found!";
    SendStatus(header.callee, header.caller, 0, kHistoryNoRecording);
    return;
  }
  // The position is reported before the file is opened, so the client gets it whether or not the
  // open succeeds.
  SendStatus(header.callee, header.caller, start + offset, kHistoryPosition);
  OpenHistoryFile(name, offset, seconds);
}

// The steps go in this order: media context with the given codecs, then camera, then send and
// receive.
void CameraRole::StartMediaService(const MediaContext* context) {
  if (!context) {
    TAVRIN_LOG(LS_ERROR) << kTag << "startMediaService: no context";
    return;
  }
  TAVRIN_LOG(LS_INFO) << kTag << "startMediaService: audio:" << context->audioCodec
                      << ",video:" << context->videoCodec;
  if (role_ != ROLE_CAMERA) {
    TAVRIN_LOG(LS_INFO) << kTag << "not camera!";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    serviceMode_ = true;
  }
  host_->CreateMediaContext(*context, true);
  host_->StartCamera(true);
  host_->StartMediaSendAndRecv();
}

// Runs without the camera-role check. The new capturer is built before the old one is swapped out
// and stopped outside the lock; it is started before it is stored.
void CameraRole::StartDesktopCapture() {
  TAVRIN_LOG(LS_INFO) << kTag << "StartDesktopCapture";
  webrtc::ViEExternalCapture* capture = nullptr;
  if (host_->CreateExternalCapture(&capture) != 0 || !capture) {
    TAVRIN_LOG(LS_ERROR) << kTag << "ViE_CreateExternalCapture failed";
    return;
  }
  auto capturer = std::make_unique<WindowCapturer>(capture);
  std::unique_ptr<WindowCapturer> previous;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    previous = std::move(capturer_);
  }
  if (previous) previous->Stop();
  capturer->Start();
  std::lock_guard<std::mutex> lock(stateLock_);
  capturer_ = std::move(capturer);
}

}  // namespace tavrin
