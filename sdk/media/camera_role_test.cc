#include "sdk/media/camera_role.h"

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/fake_clock.h"
#include "base/file_size_limit_test_support.h"
#include "base/log_test_support.h"
#include "engine/byte_io.h"
#include "engine/capture_test_pattern.h"
#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_decoder.h"
#include "sdk/codec/h264_encoder.h"
#include "sdk/codec/start_code.h"
#include "sdk/media/avi_reader.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/msg/history_messages.h"
#include "sdk/msg/peer_messages.h"

namespace tavrin {
namespace {

using webrtc::CaptureTestPattern;
using webrtc::EncodedImage;

constexpr int32_t kT0 = 1700000000;  // the recording's first second
constexpr int kWidth = CaptureTestPattern::kMinWidth;  // 512
constexpr int kHeight = 288;
constexpr int kFps = 10;
const std::string kCam = "cam-1";
const std::string kClient = "client-1";

// The engine's consumer of encoded frames: what would be sent to the peer.
class EngineSink : public webrtc::EncodedImageCallback {
 public:
  struct Image {
    std::vector<uint8_t> bytes;
    int64_t ntpMs;
    bool key;
  };
  int32_t Encoded(EncodedImage& image, const webrtc::CodecSpecificInfo*,
                  const webrtc::RTPFragmentationHeader*) override {
    std::lock_guard<std::mutex> lock(lock_);
    images_.push_back({std::vector<uint8_t>(image._buffer, image._buffer + image._length), image.ntp_time_ms_,
                       image._frameType == webrtc::kKeyFrame});
    return 0;
  }
  std::vector<Image> images() {
    std::lock_guard<std::mutex> lock(lock_);
    return images_;
  }
  size_t count() { return images().size(); }

 private:
  std::mutex lock_;
  std::vector<Image> images_;
};

class FakeHost : public CameraRoleHost {
 public:
  bool SendMsg(const std::string& packed) override {
    std::lock_guard<std::mutex> lock(lock_);
    sent_.push_back(packed);
    return true;
  }
  VideoParameters GetVideoParameters() override { return params; }
  webrtc::H264Encoder* Encoder() override { return &encoder; }
  bool MediaRunning() override { return running; }
  void EnableMike(bool on) override { Call(std::string("mike:") + (on ? "on" : "off")); }
  void EnableSpeaker(bool on) override { Call(std::string("speaker:") + (on ? "on" : "off")); }
  int CreateMediaContext(const MediaContext& c, bool rtcp) override {
    Call("context:" + std::to_string(c.audioCodec) + "," + std::to_string(c.videoCodec) + (rtcp ? ",rtcp" : ""));
    return 0;
  }
  void StartCamera(bool front) override { Call(front ? "camera:front" : "camera:back"); }
  void StartMediaSendAndRecv() override { Call("sendrecv"); }
  int CreateExternalCapture(webrtc::ViEExternalCapture** /*capture*/) override {
    Call("external capture");
    return -1;
  }

  // Messages sent as 13 (caller, callee, time, code) or 15 (list).
  std::vector<MsgInt2> Statuses() { return SentOf(kMsgHistoryError, UnpackInt2Msg); }
  std::vector<MsgVideoList> Lists() { return SentOf(kMsgVideoList, UnpackVideoList); }
  template <class R>
  std::vector<R> SentOf(int32_t id, R (*unpack)(const msgpack::object&)) {
    std::vector<R> out;
    for (const std::string& bytes : Sent()) {
      msgpack::object_handle h = msgpack::unpack(bytes.data(), bytes.size());
      if (UnpackMsgHeader(h.get()).msgId == id) out.push_back(unpack(h.get()));
    }
    return out;
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }
  // Opens the encoder as a call's channel does, at the test's size and rate.
  int32_t StartEncoder() {
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.startBitrate = 300;
    codec.maxBitrate = 600;
    codec.maxFramerate = kFps;
    return encoder.InitEncode(&codec, 1, 1200);
  }

  std::vector<std::string> calls;
  VideoParameters params{kWidth, kHeight, kFps, 300, 30, 600, 0};
  webrtc::H264Encoder encoder;
  bool running = true;

 private:
  void Call(const std::string& what) { calls.push_back(what); }
  std::mutex lock_;
  std::vector<std::string> sent_;
};

// A history message as the conductor hands it over: header and body.
struct Msg {
  MsgHeader header;
  msgpack::object_handle body;
};
Msg MakeMsg(const std::string& packed) {
  Msg m;
  m.body = msgpack::unpack(packed.data(), packed.size());
  m.header = UnpackMsgHeader(m.body.get());
  return m;
}
Msg Seek(int64_t time, const std::string& from = kClient) {
  MsgTimeReq r(kMsgPlayVideoByTime);
  r.caller = from;
  r.callee = kCam;
  r.time = time;
  return MakeMsg(PackRequest(r));
}
Msg AudioSetting(bool speaker, bool mike, const std::string& from = kClient) {
  MsgAudioSetting r;
  r.caller = from;
  r.callee = kCam;
  r.speaker = speaker;
  r.mike = mike;
  return MakeMsg(PackRequest(r));
}
Msg Header(int32_t id, const std::string& from = kClient) {
  MsgHeader h(id);
  h.caller = from;
  h.callee = kCam;
  return MakeMsg(PackMsgHeader(h));
}

// The burned-in frame counter of an encoded key frame (and the frames after
// it, fed to the same decoder).
class PictureReader {
 public:
  PictureReader() {
    decoder_.InitDecode(nullptr, 1);
    decoder_.RegisterDecodeCompleteCallback(&decoded_);
  }
  int Counter(const std::vector<uint8_t>& bytes) {
    EncodedImage image(const_cast<uint8_t*>(bytes.data()), bytes.size(), bytes.size());
    const size_t before = decoded_.frames.size();
    if (decoder_.Decode(image, false, nullptr, nullptr, 0) != 0 || decoded_.frames.size() == before) return -1;
    uint32_t counter = 0, timeMs = 0;
    if (!CaptureTestPattern::ReadI420(decoded_.frames.back(), &counter, &timeMs)) return -1;
    EXPECT_EQ(timeMs, counter * 100);  // the burned-in time of the recording
    return static_cast<int>(counter);
  }

 private:
  webrtc::H264Decoder decoder_;
  webrtc::testing::CollectingDecodeCallback decoded_;
};

// One 60 s recording of the test pattern, made once through the camera
// role and the real encoder, on a fake wall clock.
class CameraRoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    testing::FakeAviWallClock wall(kT0);
    FakeHost host;
    ASSERT_EQ(host.StartEncoder(), 0);
    EngineSink engine;
    host.encoder.RegisterEncodeCompleteCallback(&engine);
    CameraRole role(&host, ROLE_CAMERA, &wall);
    role.SetVideoDir(dir_->path());
    role.StartRecord(dir_->path(), 3600);
    ASSERT_TRUE(role.IsRecording());
    webrtc::I420VideoFrame frame;
    keyFrames_ = new std::vector<int>;
    for (int i = 0; i < 60 * kFps; ++i) {
      wall.Set(kT0 + i / kFps);
      ASSERT_TRUE(CaptureTestPattern::Draw(frame, kWidth, kHeight, static_cast<uint32_t>(i),
                                           static_cast<uint32_t>(i * 100), true));
      const size_t before = engine.count();
      ASSERT_EQ(host.encoder.Encode(frame, nullptr, nullptr), 0);
      const auto images = engine.images();
      for (size_t u = before; u < images.size(); ++u) {
        if (webrtc::testing::NalType(images[u].bytes.data(), images[u].bytes.size()) == 5) keyFrames_->push_back(i);
      }
    }
    liveFrames_ = engine.count();
    wall.Set(kT0 + 60);
    role.StopRecord();
    host.encoder.Release();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete keyFrames_;
  }

  void SetUp() override {
    host_.encoder.RegisterEncodeCompleteCallback(&engine_);
    role_.SetVideoDir(dir_->path());
  }
  void TearDown() override { role_.OnMediaContextReleased(); }

  bool Handle(const Msg& m) { return role_.HandleHistoryMsg(m.header, m.body.get()); }
  // The first recorded key frame at or after `frame`.
  static int KeyAtOrAfter(int frame) {
    for (int k : *keyFrames_) {
      if (k >= frame) return k;
    }
    return -1;
  }
  std::string Recording() const { return dir_->File(std::to_string(kT0) + "-60.avi"); }

  static testing::TempDir* dir_;
  static std::vector<int>* keyFrames_;
  static size_t liveFrames_;

  rtc::ScopedFakeClock clock_;
  FakeHost host_;
  EngineSink engine_;
  CameraRole role_{&host_, ROLE_CAMERA};
};
testing::TempDir* CameraRoleTest::dir_ = nullptr;
std::vector<int>* CameraRoleTest::keyFrames_ = nullptr;
size_t CameraRoleTest::liveFrames_ = 0;

TEST_F(CameraRoleTest, RecordsTheEncoderOutputIntoOneNamedFileAndStillForwardsIt) {
  EXPECT_EQ(testing::FilesIn(dir_->path()), (std::vector<std::string>{std::to_string(kT0) + "-60.avi"}));
  // Every live unit still reached the engine: a picture each, and the
  // parameter sets in front of every key picture.
  EXPECT_EQ(liveFrames_, 600u + 2 * keyFrames_->size());
  ASSERT_GE(keyFrames_->size(), 2u);
  EXPECT_EQ(keyFrames_->front(), 0);
  // One chunk per picture: a key picture's chunk is SPS, PPS and its IDR
  // slice, every other chunk its one slice.
  const auto chunks = testing::VideoChunks(Recording());
  ASSERT_EQ(chunks.size(), 600u);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const bool key = std::find(keyFrames_->begin(), keyFrames_->end(), static_cast<int>(i)) != keyFrames_->end();
    webrtc::RTPFragmentationHeader units;
    ASSERT_EQ(webrtc::FragmentAtStartCodes(chunks[i].data(), chunks[i].size(), &units), key ? 3 : 1) << i;
    EXPECT_EQ(chunks[i][4] & 0x1F, key ? 7 : 1) << i;
  }

  Handle(Header(kMsgGetVideoList, "anyone"));
  const auto lists = host_.Lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].caller, kCam);
  EXPECT_EQ(lists[0].callee, "anyone");
  ASSERT_EQ(lists[0].list.size(), 1u);
  EXPECT_EQ(lists[0].list[0].start, kT0);
  EXPECT_EQ(lists[0].list[0].length, 60);
}

TEST_F(CameraRoleTest, SeekPlaysFromTheNextKeyFrameInRealTimeAndRtcpCarriesThePosition) {
  EXPECT_FALSE(Handle(Header(kMsgCallRequestHistory)));  // the conductor still sets up the call
  ASSERT_TRUE(role_.IsReading());
  EXPECT_EQ(host_.encoder.GetEncodeCompleteCallback(), &role_);
  EXPECT_TRUE(Handle(Seek(kT0 + 30)));
  auto statuses = host_.Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].caller, kCam);
  EXPECT_EQ(statuses[0].callee, kClient);
  EXPECT_EQ(statuses[0].value1, kT0 + 30);
  EXPECT_EQ(statuses[0].value2, kHistoryPosition);

  rtc::RunUntilIdle();
  const int first = KeyAtOrAfter(300);
  ASSERT_GE(first, 300);
  PictureReader pictures;
  auto images = engine_.images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(images[0].key);
  EXPECT_EQ(pictures.Counter(images[0].bytes), first);
  EXPECT_EQ(images[0].ntpMs, int64_t{kT0} * 1000 + first * 100 + AviReader::kNtpOffsetMs);

  clock_.AdvanceMs(99);
  EXPECT_EQ(engine_.count(), 1u);
  clock_.AdvanceMs(1);
  clock_.AdvanceMs(800);
  images = engine_.images();
  ASSERT_EQ(images.size(), 10u);
  for (size_t i = 1; i < images.size(); ++i) {
    EXPECT_EQ(pictures.Counter(images[i].bytes), first + static_cast<int>(i)) << i;
    EXPECT_EQ(images[i].ntpMs - images[i - 1].ntpMs, 100) << i;
  }

  // Live video is dropped while the recording plays.
  uint8_t live[] = {0, 0, 0, 1, 0x41, 1, 2, 3};
  EncodedImage liveImage(live, sizeof(live), sizeof(live));
  EXPECT_EQ(role_.Encoded(liveImage, nullptr, nullptr), 0);
  EXPECT_EQ(engine_.count(), 10u);

  // Sender reports carry the playback position as NTP seconds; other
  // packets pass unchanged.
  const uint32_t position = static_cast<uint32_t>(kT0 + (first * 100 + 900) / 1000);
  struct Case {
    const char* name;
    uint8_t type;
    int len;
    bool rewritten;
  } cases[] = {{"sender report", 200, 28, true},
               {"receiver report", 201, 28, false},
               {"sender report of 15 bytes", 200, 15, false}};
  for (const Case& c : cases) {
    uint8_t packet[28] = {0x80, c.type, 0, 6, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
    role_.OnRtcpPacket(0, packet, c.len);
    EXPECT_EQ(webrtc::ReadBe32(packet + 8), c.rewritten ? position + CameraRole::kNtpUnixOffset : 0xAABBCCDDu)
        << c.name;
  }

  // A key-frame request of the engine is answered from the recording.
  EXPECT_TRUE(role_.OnKeyFrameRequest());
  clock_.AdvanceMs(100);
  images = engine_.images();
  ASSERT_EQ(images.size(), 11u);
  EXPECT_TRUE(images.back().key);
  EXPECT_EQ(pictures.Counter(images.back().bytes), KeyAtOrAfter(first + 10));
}

TEST_F(CameraRoleTest, TheEndOfAFileChainsToTheNextAndTheLastEndsWithCodeOne) {
  const std::string next = dir_->File(std::to_string(kT0 + 60) + "-60.avi");
  std::filesystem::copy_file(Recording(), next);
  Handle(Header(kMsgSetupV2History));
  Handle(Seek(kT0 + 50));
  rtc::RunUntilIdle();
  const int first = KeyAtOrAfter(500);
  clock_.AdvanceMs((600 - first) * 100);  // the first file's last frame, then the next file's first
  auto images = engine_.images();
  ASSERT_EQ(images.size(), static_cast<size_t>(600 - first + 1));
  PictureReader pictures;
  EXPECT_EQ(pictures.Counter(images.back().bytes), 0);
  EXPECT_EQ(images.back().ntpMs, int64_t{kT0 + 60} * 1000 + AviReader::kNtpOffsetMs);
  EXPECT_EQ(host_.Statuses().size(), 1u);

  clock_.AdvanceMs(61000);
  const auto statuses = host_.Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].caller, kCam);
  EXPECT_EQ(statuses[1].callee, kClient);
  EXPECT_EQ(statuses[1].value1, 0);
  EXPECT_EQ(statuses[1].value2, kHistoryNoRecording);
  std::filesystem::remove(next);
}

TEST_F(CameraRoleTest, SeekAnswersWithThePositionOrWhyNot) {
  struct Case {
    int64_t time;
    int32_t value, code;
  } cases[] = {
      {kT0 + 30, kT0 + 30, kHistoryPosition},
      {kT0 + 59, kT0 + 59, kHistoryPosition},
      {kT0 - 100, kT0, kHistoryPosition},  // the next recording, from its start
      {kT0 + 60, 0, kHistoryNoRecording},
      {kT0 + 5000, 0, kHistoryNoRecording},
  };
  Handle(Header(kMsgCallRequestHistory));
  for (const Case& c : cases) {
    const size_t before = host_.Statuses().size();
    EXPECT_TRUE(Handle(Seek(c.time)));
    // The reader opens the file on its own thread: a seek past the last key
    // picture runs out of pictures there and says so after the answer.
    ASSERT_TRUE(rtc::RunUntilIdle());
    const bool runsOut = c.code == kHistoryPosition && KeyAtOrAfter((c.value - kT0) * kFps) < 0;
    const auto statuses = host_.Statuses();
    ASSERT_EQ(statuses.size(), before + (runsOut ? 2 : 1)) << c.time;
    EXPECT_EQ(statuses[before].value1, c.value) << c.time;
    EXPECT_EQ(statuses[before].value2, c.code) << c.time;
    if (runsOut) {
      EXPECT_EQ(statuses.back().value2, kHistoryNoRecording) << c.time;
    }
  }

  FakeHost host;
  CameraRole noDir(&host, ROLE_CAMERA);
  Msg seek = Seek(kT0 + 30);
  EXPECT_TRUE(noDir.HandleHistoryMsg(seek.header, seek.body.get()));
  ASSERT_EQ(host.Statuses().size(), 1u);
  EXPECT_EQ(host.Statuses()[0].value2, kHistoryNoDirectory);
  EXPECT_EQ(host.Statuses()[0].value1, 0);
}

TEST_F(CameraRoleTest, DuringPlaybackOnlyItsPeerSteersItAndBadBodiesAreDropped) {
  EXPECT_TRUE(Handle(AudioSetting(true, false)));  // no playback yet: anyone
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"mike:off", "speaker:on"}));
  Handle(Header(kMsgCallRequestHistory));
  host_.calls.clear();

  EXPECT_TRUE(Handle(Seek(kT0 + 30, "intruder")));
  EXPECT_TRUE(Handle(AudioSetting(false, true, "intruder")));
  EXPECT_TRUE(host_.Statuses().empty());
  EXPECT_TRUE(host_.calls.empty());
  rtc::RunUntilIdle();
  EXPECT_EQ(engine_.count(), 0u);

  EXPECT_TRUE(Handle(AudioSetting(false, true)));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"mike:on", "speaker:off"}));
  EXPECT_TRUE(Handle(Header(kMsgGetVideoList, "intruder")));  // a list for anyone
  EXPECT_EQ(host_.Lists().size(), 1u);

  // A time that does not fit 32 bits, or is not a number, is dropped.
  EXPECT_TRUE(Handle(Seek(int64_t{1} << 31)));
  MsgCidReq text(kMsgPlayVideoByTime);
  text.caller = kClient;
  text.callee = kCam;
  text.cid = "1700000030";
  EXPECT_TRUE(Handle(MakeMsg(PackRequest(text))));
  EXPECT_TRUE(host_.Statuses().empty());
  // Messages the conductor handles are passed on.
  EXPECT_FALSE(Handle(Header(kMsgReverseCall)));
  EXPECT_FALSE(Handle(Header(4)));
}

TEST_F(CameraRoleTest, InterpositionWaitsForTheCallAndEndsWithIt) {
  host_.running = false;
  Handle(Header(kMsgCallRequestHistory));
  EXPECT_TRUE(role_.IsReading());  // playback is not refused
  EXPECT_EQ(host_.encoder.GetEncodeCompleteCallback(), &engine_);
  host_.running = true;
  role_.OnMediaContextCreated();
  EXPECT_EQ(host_.encoder.GetEncodeCompleteCallback(), &role_);
  Handle(Seek(kT0 + 10));
  rtc::RunUntilIdle();
  EXPECT_EQ(engine_.count(), 1u);

  role_.OnMediaContextReleased();
  EXPECT_FALSE(role_.IsReading());
  EXPECT_EQ(host_.encoder.GetEncodeCompleteCallback(), &engine_);
  EXPECT_FALSE(role_.OnKeyFrameRequest());
  clock_.AdvanceMs(1000);
  EXPECT_EQ(engine_.count(), 1u);
  role_.OnMediaContextCreated();  // nothing asked for it any more
  EXPECT_EQ(host_.encoder.GetEncodeCompleteCallback(), &engine_);
}

TEST_F(CameraRoleTest, ServiceStartsTheCallMediaWithTheCameraBetween) {
  role_.StartMediaService(nullptr);
  MediaContext context{AUDIO_CODEC_PCMU, VIDEO_CODEC_H264};
  role_.StartMediaService(&context);
  EXPECT_TRUE(role_.ServiceMode());
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"context:1,1,rtcp", "camera:front", "sendrecv"}));
  role_.StartDesktopCapture();  // the host has no video channel: nothing starts
  EXPECT_EQ(host_.calls.back(), "external capture");
}

TEST(CameraRoleClientTest, InTheClientRoleTheCameraOperationsDoNothing) {
  testing::TempDir dir;
  FakeHost host;
  EngineSink engine;
  host.encoder.RegisterEncodeCompleteCallback(&engine);
  CameraRole role(&host, ROLE_CLIENT);
  role.SetVideoDir(dir.path());
  role.StartRecord(dir.path(), 60);
  EXPECT_FALSE(role.IsRecording());
  role.StartReadHistory();
  EXPECT_FALSE(role.IsReading());
  EXPECT_EQ(role.OpenHistoryFile(dir.File("1-1.avi"), 0, 1), -1);
  std::vector<std::pair<int32_t, int32_t>> list;
  EXPECT_EQ(role.GetVideoList(&list), -1);
  role.StopRecord();
  role.StopReadHistory();
  Msg seek = Seek(kT0);
  EXPECT_FALSE(role.HandleHistoryMsg(seek.header, seek.body.get()));
  MediaContext context;
  role.StartMediaService(&context);
  EXPECT_FALSE(role.ServiceMode());
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.Sent().empty());
  EXPECT_EQ(host.encoder.GetEncodeCompleteCallback(), &engine);
  EXPECT_TRUE(testing::FilesIn(dir.path()).empty());
}

TEST(CameraRoleRecordTest, RecordingNeedsADirectoryAndRefusesASecondStart) {
  testing::TempDir dir;
  testing::FakeAviWallClock wall(kT0);
  FakeHost host;
  CameraRole role(&host, ROLE_CAMERA, &wall);
  role.StartRecord(dir.path(), 60);
  EXPECT_FALSE(role.IsRecording());
  role.SetVideoDir(dir.path());
  role.StartRecord(dir.path(), 60);
  EXPECT_TRUE(role.IsRecording());
  role.StartRecord(dir.path(), 60);  // "still recording!"
  EXPECT_TRUE(role.IsRecording());
  role.StopRecord();
  EXPECT_FALSE(role.IsRecording());
  role.StopRecord();  // "recorder is stopped!"
  EXPECT_TRUE(testing::FilesIn(dir.path()).empty());  // no key frame: no file
}

// A recording spans the call whose encoder it records: the end of the call's
// media finishes the file, later pictures reach the engine only, and the next
// call's recording is a file of its own.
TEST(CameraRoleRecordTest, TheEndOfTheCallsMediaEndsItsRecording) {
  testing::TempDir dir;
  testing::FakeAviWallClock wall(kT0);
  FakeHost host;
  ASSERT_EQ(host.StartEncoder(), 0);
  EngineSink engine;
  host.encoder.RegisterEncodeCompleteCallback(&engine);
  CameraRole role(&host, ROLE_CAMERA, &wall);
  role.SetVideoDir(dir.path());
  webrtc::I420VideoFrame frame;
  uint32_t n = 0;
  const auto encodeSeconds = [&](int seconds) {
    for (int i = 0; i < seconds * kFps; ++i, ++n) {
      wall.Set(kT0 + static_cast<int64_t>(n) / kFps);
      ASSERT_TRUE(CaptureTestPattern::Draw(frame, kWidth, kHeight, n, n * 100, true));
      ASSERT_EQ(host.encoder.Encode(frame, nullptr, nullptr), 0);
    }
  };

  role.StartRecord(dir.path(), 3600);
  encodeSeconds(6);
  wall.Set(kT0 + 6);
  role.OnMediaContextReleased();
  EXPECT_FALSE(role.IsRecording());
  const std::string first = dir.File(std::to_string(kT0) + "-6.avi");
  ASSERT_EQ(testing::FilesIn(dir.path()), std::vector<std::string>{std::to_string(kT0) + "-6.avi"});
  EXPECT_EQ(testing::VideoChunksCount(first), 6 * kFps);
  EXPECT_EQ(host.encoder.GetEncodeCompleteCallback(), &engine);

  // Between calls, and in a call nobody asked to record, nothing is written.
  role.OnMediaContextCreated();
  const size_t forwarded = engine.count();
  encodeSeconds(2);
  EXPECT_EQ(engine.count(), forwarded + 2 * kFps);
  EXPECT_EQ(testing::VideoChunksCount(first), 6 * kFps);

  wall.Set(kT0 + 8);
  role.StartRecord(dir.path(), 3600);
  host.encoder.Release();
  ASSERT_EQ(host.StartEncoder(), 0);  // the next call's encoder starts afresh
  encodeSeconds(6);
  wall.Set(kT0 + 14);
  role.OnMediaContextReleased();
  EXPECT_EQ(testing::FilesIn(dir.path()),
            (std::vector<std::string>{std::to_string(kT0) + "-6.avi", std::to_string(kT0 + 8) + "-6.avi"}));
  host.encoder.Release();
}

}  // namespace
// A recording the disk cannot hold whole (a file-size limit standing in for
// a full disk) is listed and served as what it holds: a part named by the
// pictures written before the failure, never by the whole time recorded.
TEST(CameraRoleRecordTest, ARecordingCutByAFullDiskIsListedByWhatItHolds) {
  FakeHost host;
  EngineSink engine;
  // Six seconds recorded into `dir`; the listing the role then answers.
  const auto record = [&](const std::string& dir) {
    testing::FakeAviWallClock wall(kT0);
    EXPECT_EQ(host.StartEncoder(), 0);
    host.encoder.RegisterEncodeCompleteCallback(&engine);
    CameraRole role(&host, ROLE_CAMERA, &wall);
    role.SetVideoDir(dir);
    role.StartRecord(dir, 3600);
    webrtc::I420VideoFrame frame;
    for (uint32_t i = 0; i < 6 * kFps; ++i) {
      wall.Set(kT0 + i / kFps);
      EXPECT_TRUE(CaptureTestPattern::Draw(frame, kWidth, kHeight, i, i * 100, true));
      EXPECT_EQ(host.encoder.Encode(frame, nullptr, nullptr), 0);
    }
    wall.Set(kT0 + 6);
    role.StopRecord();
    host.encoder.Release();
    const Msg ask = Header(kMsgGetVideoList, "anyone");
    role.HandleHistoryMsg(ask.header, ask.body.get());
    return host.Lists().back().list;
  };
  testing::TempDir whole;
  ASSERT_EQ(record(whole.path()).size(), 1u);
  const std::string wholeName = std::to_string(kT0) + "-6.avi";
  ASSERT_EQ(testing::FilesIn(whole.path()), std::vector<std::string>{wholeName});
  const uint64_t wholeBytes = std::filesystem::file_size(whole.File(wholeName));

  testing::TempDir dir;
  decltype(MsgVideoList{}.list) listed;
  {
    testing::ScopedFileSizeLimit full(wholeBytes / 2);
    listed = record(dir.path());
  }
  // Every part (a new one begins at each key picture after a cut) is named
  // and listed by the pictures it holds, and together they hold fewer than
  // were recorded.
  const auto files = testing::FilesIn(dir.path());
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(listed.size(), files.size());
  int total = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const int chunks = testing::VideoChunksCount(dir.File(name));
    ASSERT_GT(chunks, 0);
    total += chunks;
    const int32_t start = std::stoi(name.substr(0, name.find('-')));
    const int seconds = std::max(1, (chunks + kFps / 2) / kFps);
    EXPECT_EQ(name, std::to_string(start) + "-" + std::to_string(seconds) + ".avi");
    const auto item = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.start == start; });
    ASSERT_NE(item, listed.end());
    EXPECT_EQ(item->length, seconds);
  }
  EXPECT_LT(total, 6 * kFps);
  EXPECT_EQ(files.front().rfind(std::to_string(kT0) + "-", 0), 0u) << "the first part begins with the recording";
}

}  // namespace tavrin
