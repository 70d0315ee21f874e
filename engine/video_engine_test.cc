// The video engine's interfaces without a codec: channels and their limits,
// the codec list and VP8's refusal, render streams with the last frame,
// capture devices with motion detection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include "engine/capture_test_pattern.h"
#include "engine/rtp_packet.h"
#include "engine/video_engine.h"
#include "engine/video_engine_impl.h"

namespace tavrin::webrtc {
namespace {

// Counts every packet handed over and reports each as fully sent by returning its length. The
// counters are atomic so the test can read them without a lock.
class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int len) override {
    ++rtp;
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override {
    ++rtcp;
    return len;
  }
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
};

// Each test gets a fresh engine with all six interfaces, and Init must succeed. TearDown releases
// every interface before Delete, since Delete is refused while any is held.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    codec_ = ViECodec::GetInterface(engine_);
    network_ = ViENetwork::GetInterface(engine_);
    rtp_ = ViERTP_RTCP::GetInterface(engine_);
    render_ = ViERender::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    ASSERT_EQ(base_->Init(), 0);
  }
  void TearDown() override {
    base_->Release();
    codec_->Release();
    network_->Release();
    rtp_->Release();
    render_->Release();
    capture_->Release();
    EXPECT_TRUE(VideoEngine::Delete(engine_));
  }
  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECodec* codec_ = nullptr;
  ViENetwork* network_ = nullptr;
  ViERTP_RTCP* rtp_ = nullptr;
  ViERender* render_ = nullptr;
  ViECapture* capture_ = nullptr;
};

// Delete takes the pointer by reference: it fails while an interface is held and sets the pointer
// to null once it succeeds. A Release past zero returns -1.
TEST_F(Engine, DeleteRefusedWhileAnInterfaceIsHeld) {
  VideoEngine* other = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(other);
  EXPECT_FALSE(VideoEngine::Delete(other));
  EXPECT_EQ(base->Release(), 0);
  EXPECT_EQ(base->Release(), -1);
  EXPECT_TRUE(VideoEngine::Delete(other));
  EXPECT_EQ(other, nullptr);
}

// Index 2 is past the two listed codecs. VP8 is listed, yet both send and receive setups refuse it
// with kErrorCodecNotSupported.
TEST_F(Engine, CodecListHoldsVp8AndH264AndVp8IsRefused) {
  ASSERT_EQ(codec_->NumberOfCodecs(), 2);
  VideoCodec vp8;
  VideoCodec h264;
  VideoCodec none;
  ASSERT_EQ(codec_->GetCodec(0, vp8), 0);
  ASSERT_EQ(codec_->GetCodec(1, h264), 0);
  EXPECT_EQ(codec_->GetCodec(2, none), -1);
  EXPECT_STREQ(vp8.plName, "VP8");
  EXPECT_EQ(vp8.plType, 100);
  EXPECT_STREQ(h264.plName, "H264");
  EXPECT_EQ(h264.plType, 96);
  EXPECT_EQ(h264.width, 352);
  EXPECT_EQ(h264.startBitrate, 300u);
  EXPECT_EQ(h264.qpMax, 56u);
  int channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel), 0);
  EXPECT_EQ(codec_->SetSendCodec(channel, vp8), -1);
  EXPECT_EQ(codec_->SetReceiveCodec(channel, vp8), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorCodecNotSupported);
}

// Channel 7 was never created. The base and RTP interfaces report it with different error codes.
TEST_F(Engine, ChannelsAreCheckedAndReceiveOnlyChannelsBounded) {
  EXPECT_EQ(base_->StartSend(7), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorChannelNotValid);
  uint32_t secs = 1;
  EXPECT_EQ(rtp_->GetRemoteRtcpNtp(7, &secs, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorRtpInvalidChannel);

  int main = -1;
  ASSERT_EQ(base_->CreateChannel(main), 0);
  // Nothing received yet: every output is 0.
  uint32_t out[5] = {9, 9, 9, 9, 9};
  // The outputs are prefilled with 9, so zeros prove that each one was written.
  ASSERT_EQ(rtp_->GetRemoteRtcpNtp(main, &out[0], &out[1], &out[2], &out[3], &out[4]), 0);
  for (uint32_t v : out) EXPECT_EQ(v, 0u);

  std::vector<int> receivers;
  // Fills every receive-only slot of one main channel: the next fails, deleting one frees a slot,
  // and a main channel that does not exist is refused.
  for (int i = 0; i < VideoEngineImpl::kMaxReceiveOnlyChannels; ++i) {
    int ch = -1;
    ASSERT_EQ(base_->CreateReceiveChannel(ch, main), 0);
    receivers.push_back(ch);
  }
  int extra = -1;
  EXPECT_EQ(base_->CreateReceiveChannel(extra, main), -1);
  EXPECT_EQ(base_->DeleteChannel(receivers.back()), 0);
  EXPECT_EQ(base_->CreateReceiveChannel(extra, main), 0);
  EXPECT_EQ(base_->CreateReceiveChannel(extra, 1234), -1);
  // A receive-only channel never sends.
  CountingTransport transport;
  // The transport is accepted, so the refusal comes from the channel being receive-only, not from
  // a missing transport.
  ASSERT_EQ(network_->RegisterSendTransport(extra, transport), 0);
  EXPECT_EQ(base_->StartSend(extra), -1);
}

// StartSend needs a registered transport. An MTU of 40 is rejected while 1400 is taken, and the
// transport cannot be deregistered while the channel sends.
TEST_F(Engine, SendNeedsATransportAndDeletionStopsAndDropsIt) {
  int channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel), 0);
  EXPECT_EQ(base_->StartSend(channel), -1);
  CountingTransport transport;
  ASSERT_EQ(network_->RegisterSendTransport(channel, transport), 0);
  EXPECT_EQ(network_->SetMTU(channel, 40), -1);
  EXPECT_EQ(network_->SetMTU(channel, 1400), 0);
  ASSERT_EQ(base_->StartSend(channel), 0);
  EXPECT_EQ(network_->DeregisterSendTransport(channel), -1);  // still sending
  // Deleting a sending channel stops it: at least one RTCP packet reaches the transport, and the
  // channel id is invalid afterwards.
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
  const int rtcpAfterDelete = transport.rtcp.load();
  EXPECT_GE(rtcpAfterDelete, 1);  // the BYE
  EXPECT_EQ(base_->StartSend(channel), -1);
}

TEST_F(Engine, IncomingRtpDumpIsOffUntilStartedAndWritesRtpdump) {
  int channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel), 0);
  ASSERT_EQ(base_->StartReceive(channel), 0);
  // An empty path is refused, and stopping a dump that never started fails.
  EXPECT_EQ(rtp_->StartRTPDump(channel, "", kRtpIncoming), -1);
  EXPECT_EQ(rtp_->StopRTPDump(channel, kRtpIncoming), -1);
  const std::string path = ::testing::TempDir() + "/video_incoming_test.rtp";
  ASSERT_EQ(rtp_->StartRTPDump(channel, path.c_str(), kRtpIncoming), 0);
  RtpHeader h;
  h.payloadType = 96;
  h.sequenceNumber = 5;
  const uint8_t payload[] = {0x41, 1, 2, 3};
  const std::vector<uint8_t> packet = BuildRtpPacket(h, payload, sizeof(payload));
  // No decoder is registered, so the packet reaching the file shows the dump is written before
  // decoding.
  network_->ReceivedRTPPacket(channel, packet.data(), packet.size());  // no decoder: still dumped
  ASSERT_EQ(rtp_->StopRTPDump(channel, kRtpIncoming), 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string first = "#!rtpplay1.0 0.0.0.0/0\n";
  // Expected layout: the text line, a 16-byte file header, then one record of an 8-byte header
  // followed by the packet.
  ASSERT_EQ(file.size(), first.size() + 16 + 8 + packet.size());
  EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(first.size())), first);
  const size_t record = first.size() + 16;
  // The record starts with a big-endian length that includes its own 8-byte header.
  EXPECT_EQ((file[record] << 8) | file[record + 1], static_cast<int>(packet.size() + 8));
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), file.begin() + static_cast<long>(record + 8)));
  std::remove(path.c_str());
}

// Records every render id, and the pattern counter whenever ReadArgb recognises the picture. Both
// vectors are guarded by lock, which the polling test takes as well.
class RecordingSink : public VideoRenderSink {
 public:
  void RenderFrame(int renderId, const VideoRenderImage& image) override {
    std::lock_guard<std::mutex> guard(lock);
    ids.push_back(renderId);
    uint32_t counter = 0;
    if (CaptureTestPattern::ReadArgb(image.argb, image.width, image.height, image.stride, &counter,
                                     nullptr))
      counters.push_back(counter);
  }
  std::mutex lock;
  std::vector<int> ids;
  std::vector<uint32_t> counters;
};

// Asks for the channel's statistics from inside the rate report, as the
// SDK's media agent does.
class StatisticsAskingObserver : public ViEDecoderObserver {
 public:
  explicit StatisticsAskingObserver(ViERTP_RTCP* rtp) : rtp_(rtp) {}
  void IncomingCodecChanged(int, const VideoCodec&) override {}
  void RequestNewKeyFrame(int) override {}
  // The report is counted only after the statistics call returns, so a call that never returned
  // would leave reports at 0 and fail the wait.
  void IncomingRate(int channel, unsigned int, unsigned int) override {
    unsigned int bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    rtp_->GetRTPStatistics(channel, bytesSent, packetsSent, bytesReceived, packetsReceived);
    ++reports;
  }
  std::atomic<int> reports{0};

 private:
  ViERTP_RTCP* rtp_;
};

// The loop waits up to 500 × 10 ms, five seconds, for the first report.
TEST_F(Engine, RateReportMayAskForTheChannelsStatistics) {
  int channel = -1;
  ASSERT_EQ(base_->CreateChannel(channel), 0);
  StatisticsAskingObserver observer(rtp_);
  ASSERT_EQ(codec_->RegisterDecoderObserver(channel, observer), 0);
  ASSERT_EQ(base_->StartReceive(channel), 0);
  // The first report comes after a one-second window.
  for (int i = 0; i < 500 && observer.reports.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(observer.reports.load(), 1);
  EXPECT_EQ(codec_->DeregisterDecoderObserver(channel), 0);
  ASSERT_EQ(base_->DeleteChannel(channel), 0);
}

// Keeps every motion value and the id of the device that reported last; the other alarms are
// ignored.
class MotionObserver : public ViECaptureObserver {
 public:
  void BrightnessAlarm(int, Brightness) override {}
  void CapturedFrameRate(int, unsigned char) override {}
  void NoPictureAlarm(int, CaptureAlarm) override {}
  void MotionAlarm(int captureId, float motion) override {
    lastId = captureId;
    alarms.push_back(motion);
  }
  int lastId = -1;
  std::vector<float> alarms;
};

// Without a renderer GetLastRenderedFrame reports kErrorRenderNoRenderer; with one but nothing
// drawn it reports kErrorRenderNoFrame.
TEST_F(Engine, ExternalCaptureRendersArgbAndKeepsTheLastFrame) {
  int captureId = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(captureId, external), 0);
  I420VideoFrame last;
  EXPECT_EQ(render_->GetLastRenderedFrame(captureId, last), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorRenderNoRenderer);
  RecordingSink sink;
  ASSERT_EQ(render_->AddRenderer(captureId, &sink, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(render_->GetLastRenderedFrame(captureId, last), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorRenderNoFrame);
  I420VideoFrame frame;
  for (uint32_t counter : {40u, 41u}) {  // not started: kept, the newest drawn at the start
    ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 480, counter, 0, true));
    external->IncomingFrame(frame);
  }
  EXPECT_TRUE(sink.counters.empty());
  ASSERT_EQ(render_->StartRender(captureId), 0);
  // Of the two frames kept while stopped, only the newest is drawn at the start.
  EXPECT_EQ(sink.counters, std::vector<uint32_t>{41});
  ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 480, 42, 0, true));
  external->IncomingFrame(frame);
  // Checked right after IncomingFrame with no wait, so a started renderer draws the frame within
  // that call.
  ASSERT_EQ(sink.counters, (std::vector<uint32_t>{41, 42}));
  ASSERT_EQ(render_->GetLastRenderedFrame(captureId, last), 0);
  uint32_t counter = 0;
  // The last frame comes back as I420 and still carries counter 42.
  ASSERT_TRUE(CaptureTestPattern::ReadI420(last, &counter, nullptr));
  EXPECT_EQ(counter, 42u);
  EXPECT_EQ(render_->RemoveRenderer(captureId), 0);
  EXPECT_EQ(capture_->ReleaseCaptureDevice(captureId), 0);
}

// A picture that came before any renderer is shown when one starts, even
// one added later; a picture kept while the view was stopped is forgotten
// when its source goes away, so the view never shows it again.
TEST_F(Engine, PictureBeforeTheViewIsShownAtItsStartButNotAfterItsSourceIsGone) {
  int captureId = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(captureId, external), 0);
  I420VideoFrame frame;
  ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 480, 7, 0, true));
  external->IncomingFrame(frame);  // no renderer yet
  RecordingSink sink;
  ASSERT_EQ(render_->AddRenderer(captureId, &sink, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(render_->StartRender(captureId), 0);
  EXPECT_EQ(sink.counters, std::vector<uint32_t>{7});
  ASSERT_EQ(render_->StopRender(captureId), 0);
  ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 480, 8, 0, true));
  external->IncomingFrame(frame);  // stopped: kept for a restart while the source lives
  ASSERT_EQ(capture_->ReleaseCaptureDevice(captureId), 0);
  // The renderer starts again after its source is released, but nothing new is drawn.
  ASSERT_EQ(render_->StartRender(captureId), 0);
  EXPECT_EQ(sink.counters, std::vector<uint32_t>{7});
  EXPECT_EQ(render_->RemoveRenderer(captureId), 0);
}

// EnableMDAlarm refuses to disable an alarm that is off, to use an unknown device, and to enable
// an alarm twice; each case has its own error code.
TEST_F(Engine, MotionAlarmForAMovingPatternAndNoneForAStillOne) {
  int captureId = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(capture_->AllocateExternalCaptureDevice(captureId, external), 0);
  MotionObserver observer;
  ASSERT_EQ(capture_->RegisterObserver(captureId, observer), 0);
  EXPECT_EQ(capture_->EnableMDAlarm(captureId, false, 2.0f), -1);  // off already
  EXPECT_EQ(capture_->EnableMDAlarm(captureId + 1, true, 2.0f), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorCaptureDeviceDoesNotExist);
  ASSERT_EQ(capture_->EnableMDAlarm(captureId, true, 2.0f), 0);
  EXPECT_EQ(capture_->EnableMDAlarm(captureId, true, 2.0f), -1);
  EXPECT_EQ(base_->LastError(), VideoEngineImpl::kErrorCaptureDeviceMdFailed);

  // A still picture (the burned-in time does not change either).
  I420VideoFrame frame;
  for (uint32_t i = 0; i < 5; ++i) {
    // The same picture five times, counter and second value both 0 and not moving, raises no
    // alarm.
    ASSERT_TRUE(CaptureTestPattern::Draw(frame, 320 * 2, 240, 0, 0, false));
    external->IncomingFrame(frame);
  }
  EXPECT_TRUE(observer.alarms.empty());
  for (uint32_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 240, i, i * 33, true));
    external->IncomingFrame(frame);
  }
  // Each of the five moving frames raises one alarm with a positive motion, the first compared
  // with the last still frame.
  ASSERT_EQ(observer.alarms.size(), 5u);
  for (float motion : observer.alarms) EXPECT_GT(motion, 0.0f);
  EXPECT_EQ(observer.lastId, captureId);
  ASSERT_EQ(capture_->EnableMDAlarm(captureId, false, 2.0f), 0);
  ASSERT_TRUE(CaptureTestPattern::Draw(frame, 640, 240, 9, 9, true));
  external->IncomingFrame(frame);
  // Once the alarm is disabled, a changed frame adds nothing.
  EXPECT_EQ(observer.alarms.size(), 5u);
  EXPECT_EQ(capture_->ReleaseCaptureDevice(captureId), 0);
}

// Index count is one past the last device and is refused. The device is then opened by its unique
// id with that id's length.
TEST_F(Engine, TestPatternDeviceIsListedAndAllocated) {
  // The test pattern comes first; cameras of the machine, if any, follow.
  const int count = capture_->NumberOfCaptureDevices();
  ASSERT_GE(count, 1);
  char name[64] = {};
  char unique[256] = {};
  EXPECT_EQ(capture_->GetCaptureDevice(static_cast<unsigned>(count), name, sizeof(name), unique,
                                       sizeof(unique)), -1);
  ASSERT_EQ(capture_->GetCaptureDevice(0, name, sizeof(name), unique, sizeof(unique)), 0);
  EXPECT_STREQ(name, "Test pattern");
  int captureId = -1;
  ASSERT_EQ(capture_->AllocateCaptureDevice(unique, static_cast<unsigned>(std::strlen(unique)), captureId), 0);
  // Started, it draws moving frames with a running counter into its preview.
  RecordingSink sink;
  ASSERT_EQ(render_->AddRenderer(captureId, &sink, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(render_->StartRender(captureId), 0);
  ASSERT_EQ(capture_->StartCapture(captureId, CaptureCapability{}), 0);
  // The loop polls under the sink's lock for up to 200 × 10 ms for three drawn frames.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> guard(sink.lock);
      if (sink.counters.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(capture_->StopCapture(captureId), 0);
  {
    std::lock_guard<std::mutex> guard(sink.lock);
    ASSERT_GE(sink.counters.size(), 3u);
    // Counters 0 and 2 in the first and third slots mean the pattern counts one per frame from
    // zero.
    EXPECT_EQ(sink.counters[0], 0u);
    EXPECT_EQ(sink.counters[2], 2u);
  }
  EXPECT_EQ(render_->RemoveRenderer(captureId), 0);
  int other = -1;
  // A path that is not a listed device cannot be allocated.
  EXPECT_EQ(capture_->AllocateCaptureDevice("/dev/null", 9, other), -1);
  EXPECT_EQ(capture_->ReleaseCaptureDevice(captureId), 0);
  // A second release of the same id fails.
  EXPECT_EQ(capture_->ReleaseCaptureDevice(captureId), -1);
}

}  // namespace
}  // namespace tavrin::webrtc
