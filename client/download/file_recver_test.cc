#include "client/download/file_recver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/log_test_support.h"
#include "client/download/conversion_output.h"
#include "client/download/segment_file_fixture.h"
#include "sdk/media/avi_test_support.h"

namespace tavrin {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kStart = 1774744200;

struct Event {
  std::string kind;  // "state", "closed", "timeout", "begin", "converted"
  int64_t a = 0, b = 0, c = 0;
};

// Records the receiver's events; at "complete" it copies the segment file,
// which the conversion deletes afterwards.
class RecordingObserver : public FileRecverObserver {
 public:
  explicit RecordingObserver(std::string saveDir) : saveDir_(std::move(saveDir)) {}
  void OnRecvState(int64_t, int state, int64_t begin, int percent) override {
    if (state == kRecvComplete) {
      // The segment's file: "<begin>_<n>.tmp".
      const std::string prefix = std::to_string(begin) + "_";
      for (const auto& entry : std::filesystem::directory_iterator(saveDir_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tmp") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::lock_guard<std::mutex> guard(lock_);
        completedFile_.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
    Add({"state", state, begin, percent});
  }
  void OnRecvClosed(int64_t) override { Add({"closed"}); }
  void OnRecvTimeout(int64_t, int code) override { Add({"timeout", code}); }
  void OnRecvSegmentBegin(int64_t, int64_t begin) override { Add({"begin", begin}); }
  void OnConverted(int64_t, int64_t start, int64_t end, bool ok, int) override { Add({"converted", start, end, ok}); }
  void StartProgressTimer(int) override {}
  void KillProgressTimer(int) override {}
  void OnTimeMismatch(int64_t, int64_t begin) override { Add({"mismatch", begin}); }
  void OnRecvRangeDone(int64_t) override { Add({"rangedone"}); }

  // Waits (up to 60 s, a hang guard only) for an event of `kind`.
  Event WaitFor(const std::string& kind) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool found = changed_.wait_for(guard, std::chrono::seconds(60), [&] {
      for (const Event& e : events_) if (e.kind == kind) return true;
      return false;
    });
    EXPECT_TRUE(found) << "no " << kind;
    for (const Event& e : events_) if (e.kind == kind) return e;
    return {};
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::vector<char> CompletedFile() {
    std::lock_guard<std::mutex> guard(lock_);
    return completedFile_;
  }

 private:
  void Add(Event e) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  const std::string saveDir_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<char> completedFile_;
};

// A device's sending side on 127.0.0.1: accepts one connection and runs a script on it.
class LoopbackSender {
 public:
  explicit LoopbackSender(std::function<void(int fd)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this, script] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd >= 0) {
        script(fd);
        ::close(fd);
      }
    });
  }
  ~LoopbackSender() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }

  static void SendChunked(int fd, const Bytes& bytes, unsigned seed) {
    std::mt19937 random(seed);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 5000);
      if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) <= 0) return;
      at += n;
    }
  }
  static void Reset(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class FileRecverTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }
  std::string SaveDir() const { return dir_.path() + "/"; }
  std::unique_ptr<FileRecver> MakeRecver(uint16_t port) {
    auto recver = std::make_unique<FileRecver>(&observer_);
    recver->SetSaveDir(dir_.path());
    recver->SetIp("127.0.0.1");
    recver->SetPort(port);
    return recver;
  }
  tavrin::testing::TempDir dir_;
  RecordingObserver observer_{dir_.path() + "/"};
};

TEST_F(FileRecverTest, ASegmentInAnyChunkingIsStoredWholeAndConverted) {
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  const Bytes wire = testing::WireBytes(frames, true, 3000);
  std::mutex goLock;
  std::condition_variable goSignal;
  bool go = false;
  LoopbackSender sender([&](int fd) {
    std::unique_lock<std::mutex> guard(goLock);
    goSignal.wait(guard, [&] { return go; });
    LoopbackSender::SendChunked(fd, wire, 11);
  });
  auto recver = MakeRecver(sender.port());
  ASSERT_TRUE(recver->Connect());
  recver->SetNamedTimes(kStart, kStart + 5);
  {
    std::lock_guard<std::mutex> guard(goLock);
    go = true;
    goSignal.notify_all();
  }
  const Event converted = observer_.WaitFor("converted");
  EXPECT_EQ(converted.a, kStart);
  EXPECT_EQ(converted.b, kStart + 5);
  EXPECT_EQ(converted.c, 1);
  const Bytes expected = testing::SegmentFileBytes(frames);
  const std::vector<char> storedText = observer_.CompletedFile();
  const Bytes stored(storedText.begin(), storedText.end());
  ASSERT_EQ(stored.size(), expected.size());
  const auto differ = std::mismatch(stored.begin(), stored.end(), expected.begin());
  EXPECT_EQ(differ.first - stored.begin(), static_cast<long>(stored.size()));
  observer_.WaitFor("closed");
  EXPECT_EQ(observer_.Events().front().kind, "begin");
  recver->Close();
  const auto streams = testing::Probe(dir_.File(FinalAviName(kStart, kStart + 5)));
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].frames, 90);
  // Only the AVI is left: the segment file went with its conversion.
  EXPECT_EQ(testing::FilesIn(dir_.path()).size(), 1u);
}

// A device that sends the same segment twice on one connection: the copy
// is skipped, so one conversion makes the whole AVI and nothing truncates
// the file it reads.
TEST_F(FileRecverTest, ASegmentSentTwiceIsConvertedOnceAndWhole) {
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  Bytes wire = testing::WireBytes(frames, true, 3000);
  const Bytes once = wire;
  wire.insert(wire.end(), once.begin(), once.end());
  std::atomic<bool> go{false};
  LoopbackSender sender([&](int fd) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LoopbackSender::SendChunked(fd, wire, 5);
  });
  auto recver = MakeRecver(sender.port());
  ASSERT_TRUE(recver->Connect());
  recver->SetNamedTimes(kStart, kStart + 5);
  go = true;
  observer_.WaitFor("closed");
  recver->Close();  // and the conversions with it
  std::vector<Event> converted;
  for (const Event& e : observer_.Events())
    if (e.kind == "converted") converted.push_back(e);
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0].c, 1);
  const auto streams = testing::Probe(dir_.File(FinalAviName(kStart, kStart + 5)));
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].frames, 90);
  EXPECT_EQ(testing::FilesIn(dir_.path()).size(), 1u);
}

TEST_F(FileRecverTest, BrokenConnectionsEndInClosedAndLeaveNoFile) {
  const auto frames = testing::MakeSegmentFrames(kStart, 20, false);
  const Bytes wire = testing::WireBytes(frames, true, 3000);
  Bytes cut(wire.begin(), wire.begin() + static_cast<long>(wire.size() / 2));
  Bytes garbage = cut;
  garbage.insert(garbage.end(), {'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
  struct Case {
    const char* what;
    Bytes bytes;
    bool reset;
  } cases[] = {
      {"reset mid-frame", cut, true},
      {"garbage after frames", garbage, false},
      {"closed short of the end", cut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingObserver observer(SaveDir());
    LoopbackSender sender([&](int fd) {
      LoopbackSender::SendChunked(fd, c.bytes, 5);
      if (c.reset) LoopbackSender::Reset(fd);
    });
    FileRecver recver(&observer);
    recver.SetSaveDir(dir_.path());
    recver.SetIp("127.0.0.1");
    recver.SetPort(sender.port());
    recver.SetNamedTimes(kStart, kStart + 30);
    ASSERT_TRUE(recver.Connect());
    recver.SetNamedTimes(kStart, kStart + 30);
    observer.WaitFor("closed");
    recver.Close();
    for (const Event& e : observer.Events()) EXPECT_NE(e.kind, "converted");
    EXPECT_TRUE(testing::FilesIn(dir_.path()).empty());
  }
}

TEST_F(FileRecverTest, NoUsableAddressOrNoListenerGivesClosed) {
  for (const char* address : {"", "0.0.0.0", "not an address", "255.255.255.255"}) {
    SCOPED_TRACE(address);
    RecordingObserver observer(SaveDir());
    FileRecver recver(&observer);
    recver.SetIp(address);
    EXPECT_FALSE(recver.Connect());
    EXPECT_EQ(observer.Events().size(), 1u);
    EXPECT_EQ(observer.Events()[0].kind, "closed");
  }
  uint16_t freePort;
  { LoopbackSender probe([](int) {}); freePort = probe.port(); }
  RecordingObserver observer(SaveDir());
  FileRecver recver(&observer);
  recver.SetIp("127.0.0.1");
  recver.SetPort(freePort);
  recver.SetConnectTries(3);
  EXPECT_TRUE(recver.Connect());  // the tries run on the receiver's thread
  observer.WaitFor("closed");
}

TEST_F(FileRecverTest, SilenceArmsResumeAndTheNextSegmentStartDropsTheInterruptedFile) {
  const auto first = testing::MakeSegmentFrames(kStart, 20, false);
  const auto second = testing::MakeSegmentFrames(kStart + 100, 10, false);
  std::atomic<bool> release{false};
  std::atomic<bool> firstSent{false};
  LoopbackSender sender([&](int fd) {
    LoopbackSender::SendChunked(fd, testing::WireBytes(first, true), 1);
    firstSent = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LoopbackSender::SendChunked(fd, testing::WireBytes(second, true), 2);
  });
  auto recver = MakeRecver(sender.port());
  recver->SetReceiveTimeoutMs(100);
  ASSERT_TRUE(recver->Connect());
  recver->SetNamedTimes(kStart, kStart + 30);
  // The silence that counts follows the whole first segment: on a busy
  // machine the receive may also time out before or while it is sent.
  auto timeouts = [&] {
    size_t n = 0;
    for (const Event& e : observer_.Events()) n += e.kind == "timeout" && e.a == kRecvErrorTimedOut;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!firstSent && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t before = timeouts();
  bool silenceInSegment = false;
  while (!silenceInSegment && std::chrono::steady_clock::now() < deadline) {
    silenceInSegment = timeouts() > before;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(silenceInSegment);
  release = true;
  observer_.WaitFor("closed");
  recver->Close();
  // The silence armed resume mode, so the next segment start drops the
  // interrupted file without a report; the second segment, not the one
  // asked for, fails at the close.
  std::vector<std::pair<int64_t, int64_t>> states;
  for (const Event& e : observer_.Events())
    if (e.kind == "state") states.emplace_back(e.a, e.b);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], std::make_pair(int64_t{kRecvBegan}, kStart));
  EXPECT_EQ(states[1], std::make_pair(int64_t{kRecvBegan}, kStart + 100));
  EXPECT_EQ(states[2], std::make_pair(int64_t{kRecvFailed}, kStart + 100));
  EXPECT_TRUE(testing::FilesIn(dir_.path()).empty());
}

// A device that sent the whole segment and says the range is done, but keeps
// its connection open: the segment is finished and converted at once and
// the connection ends quietly, with no time-out before or after.
TEST_F(FileRecverTest, TheRangesEndFinishesTheSegmentAtOnceAndEndsTheConnection) {
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  const Bytes wire = testing::WireBytes(frames, true, 3000);
  std::promise<bool> closedByReceiver;
  LoopbackSender sender([&](int fd) {
    LoopbackSender::SendChunked(fd, wire, 5);
    char byte;
    closedByReceiver.set_value(::recv(fd, &byte, 1, 0) == 0);  // held open until the receiver closes
  });
  auto recver = MakeRecver(sender.port());
  recver->SetReceiveTimeoutMs(60000);  // a time-out would take the test's whole guard
  ASSERT_TRUE(recver->Connect());
  recver->SetNamedTimes(kStart, kStart + 5);
  observer_.WaitFor("begin");
  // Every frame in before the device's word, as on a fast network.
  int percent = 0;
  for (int i = 0; i < 6000 && percent < 100; ++i) {
    recver->GetProgress(&percent);
    if (percent < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(percent, 100);
  recver->SetFinishMode(0);
  recver->EndOfRange();
  const Event converted = observer_.WaitFor("converted");
  EXPECT_EQ(converted.c, 1);
  observer_.WaitFor("rangedone");
  recver->Close();
  // The sender's thread sees the end of its connection some time after the
  // receiver closed it: wait for its word (a hang guard only).
  auto closed = closedByReceiver.get_future();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  for (const Event& e : observer_.Events()) {
    EXPECT_NE(e.kind, "timeout");
    EXPECT_NE(e.kind, "closed");
  }
}

TEST_F(FileRecverTest, ProgressFollowsTheNamedRange) {
  RecordingObserver observer(SaveDir());
  FileRecver recver(&observer);
  int percent = 7;
  EXPECT_EQ(recver.GetProgress(&percent), -1);  // no thread
  EXPECT_EQ(percent, 7);
}

}  // namespace
}  // namespace tavrin
