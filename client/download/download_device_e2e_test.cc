// The download path against the simulated device over loopback: the
// controller asks for two ranges through LAN datagrams, the device's TCP
// sender streams them, the user cancels the first while it runs, and the
// second arrives, is converted and is found under its final name. The test
// plays the main window's part of relaying the device's LAN answers, once
// with datagrams of its own and once through the SDK's entry object (its
// LAN worker, callback thread and all), so ThreadSanitizer sees the SDK and
// the receiver together without the windows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <thread>

#include <msgpack/object.hpp>

#include "base/log_test_support.h"
#include "client/db/db.h"
#include "client/download/download_controller.h"
#include "client/download/file_recver.h"
#include "client/download/posted_tasks_fixture.h"
#include "client/download/video_file_path.h"
#include "sdk/api/api_test_support.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "sdk/include/qzt_api.h"
#include "sdk/media/avi_test_support.h"
#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "tests/support/stand_in_process.h"

namespace tavrin {
namespace {

// Every datagram LanLink sends starts with this word, high byte first, followed by a two-byte
// message id; Receive reads only the id, from bytes 2 and 3.
constexpr uint16_t kMagic = 0x4D4A;
// All five ids have the 0x1000 bit set, so Receive expects the 18-byte gap before the trailing
// word for each of them.
constexpr uint16_t kIdFileTransReq = 0x1100, kIdFileTransStopReq = 0x1101, kIdFileTransRsp = 0x1102;
constexpr uint16_t kIdFinishRsp = 0x1104, kIdRefuseReq = 0x1105;
// A cid is padded with NUL bytes to 16 (a longer one is cut to 16 by resize), and the second field
// is sent as 18 zero bytes.
constexpr size_t kCidBytes = 16, kMacBytes = 18;
// Every recording, range and expected file name in this file is an offset from this second, read
// in the time zone set in SetUpTestSuite.
constexpr int64_t kStart = 1774771200;  // 2026-03-29 10:00 in Madrid (summer time)

// What the main window does on the LAN for downloads: sends the requests
// and hands over the device's answers.
class LanSide {
 public:
  virtual ~LanSide() = default;
  // start and end are seconds cut to 32 bits by the callers.
  virtual void Send(uint16_t id, const std::string& cid, uint32_t start, uint32_t end) = 0;
  // One answer within `ms`: (id, cid, result or 0) and the sender's address.
  virtual bool Receive(int ms, uint16_t* id, std::string* cid, uint32_t* word, std::string* from) = 0;
};

// Datagrams of the test's own: one UDP socket on 127.0.0.1.
class LanLink : public LanSide {
 public:
  // Binding to port 0 on loopback lets the kernel pick a free port; getsockname then reads back
  // the one it chose.
  LanLink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LanLink() override { ::close(fd_); }
  // The layout is 4 header bytes, the 16-byte cid, 18 zero bytes, then start and end, 46 bytes in
  // all.
  void Send(uint16_t id, const std::string& cid, uint32_t start, uint32_t end) override {
    std::vector<uint8_t> d = {kMagic >> 8, kMagic & 0xff, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    std::string c = cid;
    c.resize(kCidBytes, '\0');
    d.insert(d.end(), c.begin(), c.end());
    d.insert(d.end(), kMacBytes, 0);
    // Each value goes out high byte first: 0x01020304 becomes 01 02 03 04.
    for (uint32_t v : {start, end})
      for (int i = 3; i >= 0; --i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&device_), sizeof device_);
  }
  // Returns false when nothing arrives within `ms`, when poll fails, or when the datagram is too
  // short to hold a header and a cid (under 20 bytes); datagrams over 512 bytes are cut.
  bool Receive(int ms, uint16_t* id, std::string* cid, uint32_t* word, std::string* from) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    uint8_t buf[512];
    sockaddr_in source{};
    socklen_t sourceLen = sizeof source;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&source), &sourceLen);
    if (n < 4 + static_cast<ssize_t>(kCidBytes)) return false;
    *id = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
    // strnlen stops at the first NUL or at 16 bytes, so the padding stays out of the cid and an
    // unpadded 16-byte cid is not read past its field.
    cid->assign(reinterpret_cast<char*>(buf + 4), strnlen(reinterpret_cast<char*>(buf + 4), kCidBytes));
    // The word starts at byte 38 for ids with the 0x1000 bit and at byte 20 otherwise; a 42-byte
    // answer with id 0x1102 gives body 38, so bytes 38 to 41 hold the word, and a 40-byte one
    // leaves it 0.
    const size_t body = 4 + kCidBytes + ((*id & 0x1000) ? kMacBytes : 0);
    *word = 0;
    if (static_cast<size_t>(n) >= body + 4)
      *word = static_cast<uint32_t>(buf[body] << 24 | buf[body + 1] << 16 | buf[body + 2] << 8 | buf[body + 3]);
    // The sender's address as dotted text; the relay loop checks it against the device's host.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    *from = text;
    return true;
  }
  // Send addresses every datagram here, so this must run before the first request.
  void SetDevice(const std::string& host, uint16_t port) {
    device_.sin_family = AF_INET;
    device_.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &device_.sin_addr);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in device_{};
};

// The SDK in the main window's place: requests through its entry object,
// answers from its callback (on the LAN worker's thread) queued for the
// test's thread.
class SdkLan : public LanSide, public tavrin::testing::RecordingCallback {
 public:
  // SdkLan never releases api_; the test that makes it owns the release.
  explicit SdkLan(QztApi* api) : api_(api) {}
  // Only requests and refusals have an SDK call; any other id is dropped.
  void Send(uint16_t id, const std::string& cid, uint32_t start, uint32_t end) override {
    if (id == kIdFileTransReq) api_->FileTransReq(cid, start, end);
    if (id == kIdRefuseReq) api_->RefuseFilesTransReq(cid, start, end);
  }
  // The predicate covers answers queued before the call and spurious wakeups; answers come out
  // oldest first.
  bool Receive(int ms, uint16_t* id, std::string* cid, uint32_t* word, std::string* from) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (!arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !answers_.empty(); })) return false;
    const Answer a = answers_.front();
    answers_.pop_front();
    *id = a.id, *cid = a.cid, *word = a.result, *from = a.from;
    return true;
  }
  // Runs on the SDK's LAN worker thread. One datagram may carry several msgpack objects, each
  // decoded in turn; unknown names and objects whose unpacking throws are skipped, so the rest of
  // the datagram still counts.
  void OnLocalMessage(const std::string& ip, uint16_t, const std::string& data) override {
    MsgStreamUnpacker unpacker;
    unpacker.Feed(data.data(), data.size());
    msgpack::object_handle handle;
    while (unpacker.Next(handle) == MsgDecodeStatus::kObject) {
      Answer a;
      a.from = ip;
      try {
        const std::string name = UnpackLocalMsgName(handle.get());
        if (name == kFileTransRsp || name == kFileTransFinishRsp) {
          // Both answers unpack to the same record; a negative errorNo wraps here and the relay
          // loop's cast to int gives it back.
          const FileTransRsp rsp = name == kFileTransRsp ? UnpackFileTransRsp(handle.get())
                                                         : UnpackFileTransFinishRsp(handle.get());
          a.id = name == kFileTransRsp ? kIdFileTransRsp : kIdFinishRsp;
          a.cid = rsp.cid;
          a.result = static_cast<uint32_t>(rsp.errorNo);
        } else if (name == kFileTransStopReq) {
          a.id = kIdFileTransStopReq;
          // A stop request carries only the cid, so its word stays 0.
          a.cid = UnpackFileTransStopReq(handle.get()).cid;
        } else {
          continue;
        }
      } catch (...) {
        continue;
      }
      // The lock covers only the push, so decoding never holds up Receive on the test's thread.
      std::lock_guard<std::mutex> guard(lock_);
      answers_.push_back(a);
      arrived_.notify_all();
    }
  }

 private:
  struct Answer {
    uint16_t id = 0;
    std::string cid, from;
    uint32_t result = 0;
  };
  QztApi* const api_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Answer> answers_;
};

// Timers are ignored and the test never calls OnTimer, so no resend or timer-driven progress
// happens; requests reach the device through the LanSide only.
class E2eHost : public DownloadHost {
 public:
  explicit E2eHost(LanSide* lan) : lan_(lan) {}
  void FileTransReq(const std::string& cid, int64_t s, int64_t e) override {
    lan_->Send(kIdFileTransReq, cid, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  }
  void RefuseFilesTransReq(const std::string& cid, int64_t s, int64_t e) override {
    lan_->Send(kIdRefuseReq, cid, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  }
  void ShowMessage(int text, int, int) override { messages.push_back(text); }
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  // Tasks posted from the receiver's threads wait here until the test's thread calls RunPosted, so
  // the controller handles them on that thread.
  void Post(std::function<void()> task) override { posted_.Post(std::move(task)); }
  void SetDownListDot(bool) override {}
  std::unique_ptr<DownloadReceiver> MakeReceiver(FileRecverObserver* observer) override {
    auto recver = std::make_unique<FileRecver>(observer);
    // A real receiver with a 300 ms receive timeout, so a silent sender is noticed quickly.
    recver->SetReceiveTimeoutMs(300);
    return recver;
  }
  int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }
  std::string VideoPath() override { return videoPath; }
  void RunPosted() { posted_.RunAll(); }
  std::vector<int> messages;
  std::string videoPath;

 private:
  LanSide* lan_;
  tavrin::testing::PostedTasks posted_;
};

// Only the start and the state of each list update are kept.
struct ListEvent { int64_t start; int state; };
class E2eList : public DownloadListView {
 public:
  void OnItemState(const std::string&, int64_t s, int64_t, int state, int) override { events.push_back({s, state}); }
  void OnRemoveItem(const std::string&, int64_t, int64_t) override {}
  void FailWaitingItems(const std::string&, int) override {}
  // True if the pair was ever shown, not only if it is the latest state.
  bool Saw(int64_t start, int state) const {
    for (const ListEvent& e : events) if (e.start == start && e.state == state) return true;
    return false;
  }
  std::vector<ListEvent> events;
};

// The device with two recordings, 10 s and 8 s, 30 s apart; its sender on
// loopback.
class DownloadDeviceE2eTest : public ::testing::Test {
 protected:
  // The time zone is set once for the suite; the downloaded file's name is checked in local time.
  static void SetUpTestSuite() {
    tavrin::testing::LogTest::SetUpTestSuite();
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }
  void SetUp() override {
    std::string error;
    // The simulated device runs as its own process with one camera.
    ASSERT_TRUE(device_.StartScript("simulated_device.py", {"--cids", "camA", "--devices", "1"}, &error)) << error;
    const std::string answer = device_.Command("SENDER h264=" + fixture_ + " pace_ms=15 segments=" +
                                               std::to_string(kStart) + ":10," + std::to_string(kStart + 30) + ":8");
    // The sender's answer is searched as text: `"host":"` is 8 characters and `"port":` 7, and
    // stoi stops at the first character after the digits.
    const size_t hostAt = answer.find("\"host\":\""), portAt = answer.find("\"port\":");
    ASSERT_TRUE(hostAt != std::string::npos && portAt != std::string::npos) << answer;
    deviceHost_ = answer.substr(hostAt + 8, answer.find('"', hostAt + 8) - hostAt - 8);
    senderPort_ = static_cast<uint16_t>(std::stoi(answer.substr(portAt + 7)));
    // atoi gives 0 when the field is missing or not a number, which the next line rejects.
    lanPort_ = static_cast<uint16_t>(std::atoi(device_.Field("lan").c_str()));
    ASSERT_NE(lanPort_, 0) << device_.Field("lan");
  }

  // Queues both ranges, cancels the first once it is being received, and
  // checks what is left: no row for it, the second finished as an AVI.
  void CancelOneAndReceiveTheOther(LanSide& lan) {
    E2eHost host(&lan);
    E2eList list;
    DB db;
    ASSERT_EQ(db.Open(dir_.File("Client.db").c_str()), 0);
    const std::string videos = dir_.path() + "/videos/";
    {
      host.videoPath = videos;
      // The controller lives in this block so it is gone before the rows and the folder are
      // checked.
      DownloadController controller(&host, &db, senderPort_);
      controller.SetListView(&list);
      controller.SetOpenDevice("camA");
      controller.SetSegments({{kStart, 10}, {kStart + 30, 8}});
      // The first range covers the whole 10 s recording, the second the whole 8 s one; the second
      // waits behind the first.
      controller.OnSliderKeep(kStart - 5, kStart + 12);
      controller.OnSliderKeep(kStart + 25, kStart + 45);

      bool cancelled = false;
      // Each pass waits up to 20 ms for one LAN answer, hands it to the controller by id, then
      // runs posted tasks so the receiver's reports reach the controller and the list.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!list.Saw(kStart + 30, DOWNLOAD_FINISHED) && std::chrono::steady_clock::now() < deadline) {
        uint16_t id;
        std::string cid, from;
        uint32_t word;
        if (lan.Receive(20, &id, &cid, &word, &from)) {
          EXPECT_EQ(from, deviceHost_);
          if (id == kIdFileTransRsp) controller.OnFileTransRsp(cid, from, static_cast<int>(word));
          if (id == kIdFinishRsp) controller.OnFileTransFinishRsp(cid, static_cast<int>(word));
          if (id == kIdFileTransStopReq) controller.OnFileTransStopReq(cid);
        }
        host.RunPosted();
        // The cancel goes out once, as soon as the first range was shown receiving.
        if (!cancelled && list.Saw(kStart, DOWNLOAD_RECEIVING)) {
          controller.OnDownloadCancelItem("camA", kStart, kStart + 10);
          cancelled = true;
        }
      }
      EXPECT_TRUE(cancelled);
      std::string seen;
      // Each list update as offset from kStart and state, shown when the finish is not seen.
      for (const ListEvent& e : list.events) seen += std::to_string(e.start - kStart) + ":" + std::to_string(e.state) + " ";
      ASSERT_TRUE(list.Saw(kStart + 30, DOWNLOAD_FINISHED)) << seen;
      EXPECT_FALSE(list.Saw(kStart, DOWNLOAD_FINISHED));
      // Pending row writes go to the database before the controller is destroyed.
      controller.FlushRows();
    }
    // The cancelled range's row is gone; the other is finished.
    EXPECT_EQ(db.GetDownVInfo("camA", kStart, kStart + 10), 0);
    // The row ends at kStart + 38, the recording's end, not the range's kStart + 45: the request
    // covers the recording.
    const int64_t id = db.GetDownVInfo("camA", kStart + 30, kStart + 38);
    ASSERT_GT(id, 0);
    DownVInfoRecord row{};
    ASSERT_EQ(db.GetDownVInfoById(id, &row), 0);
    EXPECT_EQ(row.State, DOWNLOAD_FINISHED);
    const std::string file = FindDownloadedFile(videos, kStart + 30, kStart + 38, -2, 1);
    // The name is built from the recording's local start and end times.
    EXPECT_EQ(file, videos + "20260329100030-20260329100038.avi");
    const auto streams = tavrin::testing::Probe(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codecName, "h264");
    EXPECT_EQ(streams[0].frames, 8 * 15 + 1);
    EXPECT_EQ(streams[1].codecName, "pcm_mulaw");
    // A chunk per picture, so the header's length is the segment's, and
    // every picture decodes as the device's recording does (it sends its
    // pictures in a loop).
    EXPECT_EQ(tavrin::testing::VideoChunksCount(file), 8 * 15 + 1);
    const auto source = tavrin::testing::DecodedPictureHashes(fixture_);
    ASSERT_FALSE(source.empty());
    const auto decoded = tavrin::testing::DecodedPictureHashes(file);
    ASSERT_EQ(decoded.size(), 8u * 15 + 1);
    // The device sends its pictures in a loop, so picture n matches source picture n modulo the
    // source count; with 50 source pictures, picture 120 matches picture 20.
    for (size_t n = 0; n < decoded.size(); ++n) EXPECT_EQ(decoded[n], source[n % source.size()]) << "picture " << n;
    // Nothing else is left in the folder: no segment files, no working folders.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(videos), {}), 1);
  }

  // What the device records: pictures cut as camera encoders cut them.
  std::string fixture_ = DEVICE_FIXTURE_H264;
  // A fresh temporary folder per test holds the database and the videos.
  tavrin::testing::TempDir dir_;
  // The device process runs for the whole test; its sender and LAN port come from SetUp.
  tavrin::testing::StandInProcess device_;
  std::string deviceHost_;
  uint16_t senderPort_ = 0;
  uint16_t lanPort_ = 0;
};

// Answers arrive as raw datagrams on the test's own socket, aimed at the device's LAN port.
TEST_F(DownloadDeviceE2eTest, ACancelledRangeEndsStoppedAndTheQueuedOneArrivesAsAvi) {
  LanLink lan;
  lan.SetDevice(deviceHost_, lanPort_);
  CancelOneAndReceiveTheOther(lan);
}

// The same device recording one slice per picture.
class DownloadDeviceOneSliceE2eTest : public DownloadDeviceE2eTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which passes the fixture to the device's sender.
    fixture_ = DEVICE_FIXTURE_ONE_SLICE_H264;
    DownloadDeviceE2eTest::SetUp();
  }
};

TEST_F(DownloadDeviceOneSliceE2eTest, TheSameThroughTheSdksLanWorker) {
  // The SDK is pointed at the device's LAN port through loopback settings.
  QztApi* api = CreateQztApi(true, dir_.path(), LoopbackSdkSettings(lanPort_));
  ASSERT_NE(api, nullptr);
  SdkLan lan(api);
  // Released before `lan`, its callback, goes.
  const std::unique_ptr<QztApi, void (*)(QztApi*)> release(api, [](QztApi* a) { a->Release(); });
  EXPECT_EQ(api->SetCallback(&lan), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 20 ms, for up to 15 s, until the SDK has heard the device.
  while (!api->IsLanOnline("camA") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(api->IsLanOnline("camA")) << "the SDK never heard the device";
  CancelOneAndReceiveTheOther(lan);
}

// Receives what the sender pushes, straight into a FileRecver.
class SwitchObserver : public FileRecverObserver {
 public:
  // Each event is kept as a string; WaitFor and Saw look for it among all events so far.
  void OnRecvState(int64_t, int state, int64_t, int) override { Add("state" + std::to_string(state)); }
  void OnRecvClosed(int64_t) override { Add("closed"); }
  void OnRecvTimeout(int64_t, int) override { Add("timeout"); }
  void OnRecvSegmentBegin(int64_t, int64_t) override {}
  void OnConverted(int64_t, int64_t, int64_t, bool ok, int) override { Add(ok ? "converted" : "not converted"); }
  void StartProgressTimer(int) override {}
  void KillProgressTimer(int) override {}
  void OnTimeMismatch(int64_t, int64_t) override {}
  // Waits up to 30 s for the event to appear, returning at once if it already did.
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return Has(what); });
  }
  bool Saw(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    return Has(what);
  }

 private:
  // Called only with lock_ held.
  bool Has(const std::string& what) const { return std::find(events_.begin(), events_.end(), what) != events_.end(); }
  // Every event wakes any WaitFor, which then checks its own string.
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(what);
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Each case asks the device for a sender in one mode with a 6 s recording and has it push that
// range; a FileRecver connects straight to the sender with no controller, and the case ends on the
// event it names.
TEST(DownloadSenderFaultTest, EachSenderFaultEndsAsTheReceiverPromises) {
  tavrin::testing::LogTest::SetUpTestSuite();
  tavrin::testing::StandInProcess device;
  std::string error;
  ASSERT_TRUE(device.StartScript("simulated_device.py", {"--cids", "camA", "--devices", "1"}, &error)) << error;
  struct Case {
    const char* fault;
    const char* awaited;  // the event that ends the case
    bool converts;
  } cases[] = {
      {"none", "converted", true},
      {"double_kind1", "converted", true},  // the empty first file fails, the second converts
      {"reset_mid_frame", "closed", false},
      {"bad_nlen", "closed", false},
      {"bad_len", "closed", false},
      {"garbage", "closed", false},
      {"silence", "timeout", false},
  };
  // A new folder per case, so the closing file count sees only that case's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    tavrin::testing::TempDir dir;
    const std::string answer = device.Command(std::string("SENDER h264=" DEVICE_FIXTURE_H264 " fault=") + c.fault +
                                              " segments=" + std::to_string(kStart) + ":6");
    const size_t hostAt = answer.find("\"host\":\""), portAt = answer.find("\"port\":");
    ASSERT_TRUE(hostAt != std::string::npos && portAt != std::string::npos) << answer;
    ASSERT_EQ(device.Command("PUSH start=" + std::to_string(kStart) + " end=" + std::to_string(kStart + 6) +
                             " to=127.0.0.1:9")
                  .substr(0, 2),
              "OK");
    SwitchObserver observer;
    FileRecver recver(&observer);
    recver.SetSaveDir(dir.path());
    recver.SetIp(answer.substr(hostAt + 8, answer.find('"', hostAt + 8) - hostAt - 8).c_str());
    recver.SetPort(static_cast<uint16_t>(std::stoi(answer.substr(portAt + 7))));
    recver.SetReceiveTimeoutMs(300);
    ASSERT_TRUE(recver.Connect());
    recver.SetNamedTimes(kStart, kStart + 6);
    EXPECT_TRUE(observer.WaitFor(c.awaited));
    if (c.converts) {
      EXPECT_TRUE(observer.WaitFor("converted"));
    }
    // In this mode a state 3 report must also have come before the receiver is closed.
    if (std::string(c.fault) == "double_kind1") {
      EXPECT_TRUE(observer.Saw("state3"));
    }
    // After Close, only cases that converted may have reported "converted", and only they keep a
    // file.
    recver.Close();
    EXPECT_EQ(observer.Saw("converted"), c.converts);
    // A failed transfer leaves nothing behind; a good one only its AVI.
    EXPECT_EQ(tavrin::testing::FilesIn(dir.path()).size(), c.converts ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tavrin
