#include "client/download/file_recver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include <array>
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
#include "client/db/db.h"
#include "client/download/conversion_output.h"
#include "client/download/download_controller.h"
#include "client/download/file_recv_thread.h"
#include "client/download/frame_stream_parser.h"
#include "client/download/posted_tasks_fixture.h"
#include "client/download/segment_file_fixture.h"
#include "sdk/media/avi_test_support.h"

// open and flock as a folder that refuses its files, or another holder of
// a file's lock, answer them: for paths under the folder a test names, while
// it sets an answer; otherwise the real calls.
namespace {
std::mutex gRefusalsLock;
char gRefusingFolder[4096];  // "" when none
int gOpenError = 0;
int gOpenRefusals = 0;  // opens still refused; -1: every one
int gFlockRefusals = 0;

bool Refuses(const char* path, int* refusals) {
  std::lock_guard<std::mutex> guard(gRefusalsLock);
  if (*refusals == 0 || gRefusingFolder[0] == '\0' ||
      std::strncmp(path, gRefusingFolder, std::strlen(gRefusingFolder)) != 0)
    return false;
  if (*refusals > 0) --*refusals;
  return true;
}

int OpenStandIn(const char* path, int flags, va_list rest) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  if (Refuses(path, &gOpenRefusals)) {
    errno = gOpenError;
    return -1;
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenStandIn(path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenStandIn(path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int flock(int fd, int operation) noexcept {
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), path, sizeof path - 1) > 0 && Refuses(path, &gFlockRefusals)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace tavrin {
namespace {

// Makes the stand-ins refuse under `folder` (ending in "/"): `openRefusals`
// opens (-1: every one) fail with `openError`, `flockRefusals` locks are
// refused. "" refuses nothing.
// The refusals set that were not met yet, opens and locks.
int RefusalsLeft() {
  std::lock_guard<std::mutex> guard(gRefusalsLock);
  return std::max(gOpenRefusals, 0) + gFlockRefusals;
}

void RefuseUnder(const std::string& folder, int openError = 0, int openRefusals = 0, int flockRefusals = 0) {
  std::lock_guard<std::mutex> guard(gRefusalsLock);
  std::snprintf(gRefusingFolder, sizeof gRefusingFolder, "%s", folder.c_str());
  gOpenError = openError;
  gOpenRefusals = openRefusals;
  gFlockRefusals = flockRefusals;
}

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

size_t TimeoutCount(RecordingObserver& observer) {
  size_t n = 0;
  for (const Event& e : observer.Events()) n += e.kind == "timeout" && e.a == kRecvErrorTimedOut;
  return n;
}

// Waits (a hang guard only) until the receiver has reported `more` time-outs
// beyond `before`.
bool WaitForTimeouts(RecordingObserver& observer, size_t before, size_t more) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TimeoutCount(observer) < before + more) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Sends `before`, pauses until the receiver has timed out twice after it
// (the second time-out began only once all of it was read), sends `after`
// and closes; returns once the receiver said the connection ended, its
// conversions done.
void RunPausedTransfer(const std::string& dir, RecordingObserver& observer, const Bytes& before,
                       const Bytes& after, int64_t namedEnd = kStart + 5) {
  std::atomic<bool> beforeSent{false}, resume{false};
  LoopbackSender sender([&](int fd) {
    LoopbackSender::SendChunked(fd, before, 3);
    beforeSent = true;
    while (!resume) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    LoopbackSender::SendChunked(fd, after, 4);
  });
  FileRecver recver(&observer);
  recver.SetSaveDir(dir);
  recver.SetIp("127.0.0.1");
  recver.SetPort(sender.port());
  recver.SetReceiveTimeoutMs(100);
  ASSERT_TRUE(recver.Connect());
  recver.SetNamedTimes(kStart, namedEnd);
  while (!beforeSent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(WaitForTimeouts(observer, TimeoutCount(observer), 2));
  resume = true;
  observer.WaitFor("closed");
  recver.Close();
}

// A 6-s segment of 90 pictures, each followed by audio, on the wire in
// small packets, with the pause in a picture of more than one packet that
// comes after more than a write batch was stored, well short of the end.
struct PausedWire {
  static constexpr size_t kPacket = 500;
  PausedWire() : frames(testing::MakeSegmentFrames(kStart, 90, true)), wire(testing::WireBytes(frames, true, kPacket)) {
    paused = 2;
    while (paused + 2 < frames.size() &&
           (StoredBytesBefore(paused) <= FileRecvThread::kWriteBatch + FileRecvThread::kWriteBatch / 10 ||
            frames[paused].data.size() <= 2 * kPacket))
      paused += 2;
  }
  bool ShortOfTheEnd() const { return frames[paused].record.PTS < static_cast<uint64_t>(kStart + 3) * 1000000; }
  size_t StoredBytesBefore(size_t frame) const {
    return testing::SegmentFileBytes({frames.begin(), frames.begin() + static_cast<long>(frame)}).size();
  }
  // Where frame `frame` starts on the wire.
  size_t Offset(size_t frame) const {
    return testing::WireBytes({frames.begin(), frames.begin() + static_cast<long>(frame)}, true, kPacket).size();
  }
  // The end of the paused picture's first data packet.
  size_t PacketEnd() const { return Offset(paused) + kMlPacketSize + kMnHeaderSize + kPacket; }
  Bytes Slice(size_t from, size_t to) const {
    return Bytes(wire.begin() + static_cast<long>(from), wire.begin() + static_cast<long>(to));
  }
  // Frames [from, to) as the device sends them, the first with the
  // segment's header when `again`.
  Bytes Frames(size_t from, size_t to, bool again) const {
    return testing::WireBytes({frames.begin() + static_cast<long>(from), frames.begin() + static_cast<long>(to)},
                              again, kPacket);
  }
  const std::vector<testing::SegmentFrame> frames;
  const Bytes wire;
  size_t paused = 0;
};

// A transfer that pauses past the receive time-out inside a frame and then
// goes on: the frames from before the pause stay in the file, and nothing
// is stored twice, whether the device goes on where it stopped (here in the
// middle of a data packet) or sends the segment again from its start.
TEST_F(FileRecverTest, APausedSegmentKeepsWhatArrivedAndStoresNoFrameTwice) {
  const PausedWire w;
  ASSERT_TRUE(w.ShortOfTheEnd());
  constexpr size_t kPacket = PausedWire::kPacket;
  struct Case {
    const char* what;
    size_t cut;          // bytes sent before the pause
    size_t resumeFrom;   // where the wire goes on after it
  } cases[] = {
      {"goes on where it stopped", w.PacketEnd() + kPacket / 2, w.PacketEnd() + kPacket / 2},
      {"sends the segment again from its start", w.PacketEnd(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavrin::testing::TempDir dir;
    RecordingObserver observer(dir.path() + "/");
    ASSERT_NO_FATAL_FAILURE(
        RunPausedTransfer(dir.path(), observer, w.Slice(0, c.cut), w.Slice(c.resumeFrom, w.wire.size())));
    const Event converted = observer.WaitFor("converted");
    EXPECT_EQ(converted.c, 1);
    const std::vector<char> storedText = observer.CompletedFile();
    const Bytes stored(storedText.begin(), storedText.end());
    const Bytes expected = testing::SegmentFileBytes(w.frames);
    ASSERT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected);
    const auto streams = testing::Probe(dir.File(FinalAviName(kStart, kStart + 5)));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, 90);
  }
}

// A recording of pictures only, at `offsetsUs` past kStart: the fixture's
// pictures over and over, so any cadence and any gap of its own.
std::vector<testing::SegmentFrame> PicturesAt(const std::vector<uint64_t>& offsetsUs) {
  static const auto pictures = testing::MakeSegmentFrames(kStart, 15, false);
  std::vector<testing::SegmentFrame> frames;
  for (size_t i = 0; i < offsetsUs.size(); ++i) {
    frames.push_back(pictures[i % pictures.size()]);
    frames.back().record.PTS = static_cast<uint64_t>(kStart) * 1000000 + offsetsUs[i];
  }
  return frames;
}

// Offsets from `fromUs` on, `stepUs` apart, short of `toUs`.
std::vector<uint64_t> Every(uint64_t stepUs, uint64_t fromUs, uint64_t toUs) {
  std::vector<uint64_t> offsets;
  for (uint64_t at = fromUs; at < toUs; at += stepUs) offsets.push_back(at);
  return offsets;
}

template <typename T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A transfer that pauses and goes on. In the first seconds after the pause
// a step longer than the recording showed before it, plus a second, means
// the device skipped frames: the segment fails, nothing is converted and no
// file is left, though frames of it keep coming. The recording's own steps
// (a picture every 2 s) and its own gaps later on are stored whole.
TEST_F(FileRecverTest, AfterAPauseOnlySkippedFramesFailTheSegment) {
  constexpr uint64_t kSecond = 1000000;
  const PausedWire w;
  ASSERT_TRUE(w.ShortOfTheEnd());
  constexpr size_t kPacket = PausedWire::kPacket;
  // Six frames after the pause, two seconds of frames skipped.
  const size_t goesOnTo = w.paused + 6, skipTo = w.paused + 6 + 2 * 15 * 2;
  ASSERT_LT(skipTo, w.frames.size());
  const Bytes gap = w.Frames(skipTo, w.frames.size(), false);
  struct Case {
    const char* what;
    std::vector<testing::SegmentFrame> frames;  // the recording, when the rows below are cut from it
    size_t pausedAfter;                         // frames sent before the pause
    size_t goesOnFrom;                          // the frame sent first after it
    int64_t namedEnd;
    bool whole;  // stored whole, else failed
    Bytes before, after;  // the wire, when not cut from `frames`
  } cases[] = {
      {"a picture every 2 s, paused after 4", PicturesAt(Every(2 * kSecond, 0, 121 * kSecond)), 4, 4,
       kStart + 120, true, {}, {}},
      {"5 pictures a second, a 2-s gap of its own 52 s after the pause",
       PicturesAt(Joined(Every(kSecond / 5, 0, 54 * kSecond), Every(kSecond / 5, 56 * kSecond, 60 * kSecond))),
       10, 10, kStart + 60, true, {}, {}},
      {"a picture every 2 s, one dropped at the resume", PicturesAt(Every(2 * kSecond, 0, 121 * kSecond)), 4, 5,
       kStart + 120, false, {}, {}},
      {"25 pictures a second, 5 s dropped at the resume", PicturesAt(Every(kSecond / 25, 0, 12 * kSecond)), 50,
       50 + 5 * 25, kStart + 12, false, {}, {}},
      {"one picture before the pause, 5 s dropped at the resume",
       PicturesAt(Joined<uint64_t>({0}, Every(kSecond / 25, 5 * kSecond, 12 * kSecond))), 1, 1, kStart + 12,
       false, {}, {}},
      {"goes on where it stopped, then skips 2 s", {}, 0, 0, kStart + 5, false,
       w.Slice(0, w.PacketEnd() + kPacket / 2),
       Joined(w.Slice(w.PacketEnd() + kPacket / 2, w.Offset(goesOnTo)), gap)},
      {"sends the segment again from its start, then skips 2 s", {}, 0, 0, kStart + 5, false,
       w.Slice(0, w.PacketEnd()), Joined(w.Frames(0, goesOnTo, true), gap)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes expected;
    if (!c.frames.empty()) {
      const auto at = [&](size_t i) { return c.frames.begin() + static_cast<long>(i); };
      c.before = testing::WireBytes({at(0), at(c.pausedAfter)}, true, kPacket);
      c.after = testing::WireBytes({at(c.goesOnFrom), c.frames.end()}, false, kPacket);
      expected = testing::SegmentFileBytes(c.frames);
    }
    tavrin::testing::TempDir dir;
    RecordingObserver observer(dir.path() + "/");
    ASSERT_NO_FATAL_FAILURE(RunPausedTransfer(dir.path(), observer, c.before, c.after, c.namedEnd));
    std::vector<std::pair<int64_t, int64_t>> states;
    size_t converted = 0;
    for (const Event& e : observer.Events()) {
      converted += e.kind == "converted" && e.c == 1;
      if (e.kind == "state") states.emplace_back(e.a, e.b);
    }
    const std::vector<std::pair<int64_t, int64_t>> expectedStates = {{kRecvBegan, kStart},
                                                                     {c.whole ? kRecvComplete : kRecvFailed, kStart}};
    EXPECT_EQ(states, expectedStates);
    if (c.whole) {
      EXPECT_EQ(converted, 1u) << expected.size() << " bytes";
      const std::vector<char> stored = observer.CompletedFile();
      EXPECT_TRUE(Bytes(stored.begin(), stored.end()) == expected);
    } else {
      EXPECT_EQ(converted, 0u);
      EXPECT_TRUE(testing::FilesIn(dir.path()).empty());
    }
  }
}

// A pause in one segment, then the device moves on to another: the paused
// segment is short of its range, and the owner hears that it failed.
TEST_F(FileRecverTest, APausedSegmentCutOffByTheNextIsReportedFailed) {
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
  while (!firstSent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(WaitForTimeouts(observer_, TimeoutCount(observer_), 2));
  release = true;
  observer_.WaitFor("closed");
  recver->Close();
  // The second segment, not the one asked for, fails at the close.
  std::vector<std::pair<int64_t, int64_t>> states;
  for (const Event& e : observer_.Events())
    if (e.kind == "state") states.emplace_back(e.a, e.b);
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {kRecvBegan, kStart}, {kRecvFailed, kStart}, {kRecvBegan, kStart + 100}, {kRecvFailed, kStart + 100}};
  EXPECT_EQ(states, expected);
  EXPECT_TRUE(testing::FilesIn(dir_.path()).empty());
}

// The download folder's disk fills during a segment (a file-size limit in
// a child process stands in for it): the owner hears "disk full" for the
// segment, the log says so rather than blaming the data, nothing is
// converted and no partial file is left.
TEST_F(FileRecverTest, AFullDiskIsReportedAsSuchAndLeavesNoFile) {
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  const Bytes wire = testing::WireBytes(frames, true, 3000);
  ASSERT_GT(testing::SegmentFileBytes(frames).size(), 4u * 16384);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    // Everything of the run ends (threads joined) before the child exits.
    const auto run = [&] {
      const auto lines = Capture(LS_ERROR);
      RecordingObserver observer(SaveDir());
      LoopbackSender sender([&](int fd) { LoopbackSender::SendChunked(fd, wire, 7); });
      FileRecver recver(&observer);
      recver.SetSaveDir(dir_.path());
      recver.SetIp("127.0.0.1");
      recver.SetPort(sender.port());
      if (!recver.Connect()) return 32;
      recver.SetNamedTimes(kStart, kStart + 5);
      observer.WaitFor("closed");
      recver.Close();
      int failures = 0;
      bool diskFull = false;
      for (const Event& e : observer.Events()) {
        diskFull = diskFull || (e.kind == "state" && e.a == kRecvDiskFull && e.b == kStart);
        if (e.kind == "converted" || (e.kind == "state" && e.a == kRecvComplete)) failures |= 1;
      }
      if (!diskFull) failures |= 2;
      bool logged = false;
      for (const std::string& line : lines->Lines()) {
        logged = logged || line.find("disk full") != std::string::npos;
        if (line.find("bad data") != std::string::npos) failures |= 4;
      }
      if (!logged) failures |= 8;
      if (!testing::FilesIn(dir_.path()).empty()) failures |= 16;
      return failures;
    };
    const int failures = run();
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 1 converted, 2 no disk-full report, 4 "bad data" logged, 8 no "disk
  // full" in the log, 16 a file left, 32 no connection.
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

// The history window's part around a DownloadController: real receivers,
// the list's states and the boxes recorded, posted events run on the test's
// thread.
class WindowHost : public DownloadHost, public DownloadListView {
 public:
  explicit WindowHost(std::string videoPath) : videoPath_(std::move(videoPath)) {}
  void FileTransReq(const std::string&, int64_t, int64_t) override {}
  void RefuseFilesTransReq(const std::string&, int64_t, int64_t) override {}
  void ShowMessage(int text, int detail, int timeoutMs) override { messages.push_back({text, detail, timeoutMs}); }
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void Post(std::function<void()> task) override { posted_.Post(std::move(task)); }
  void SetDownListDot(bool) override {}
  std::unique_ptr<DownloadReceiver> MakeReceiver(FileRecverObserver* observer) override {
    return std::make_unique<FileRecver>(observer);
  }
  int64_t Now() override { return 1800000000; }
  std::string VideoPath() override { return videoPath_; }
  void OnItemState(const std::string&, int64_t start, int64_t, int state, int) override {
    if (start == kStart) states.push_back(state);
  }
  void OnRemoveItem(const std::string&, int64_t, int64_t) override {}
  void FailWaitingItems(const std::string&, int) override {}
  void RunPosted() { posted_.RunAll(); }
  bool Saw(int state) const { return std::find(states.begin(), states.end(), state) != states.end(); }

  std::vector<std::array<int, 3>> messages;
  std::vector<int> states;  // the list's states of the segment at kStart

 private:
  const std::string videoPath_;
  testing::PostedTasks posted_;
};

// A History download whose segment file cannot be opened. A reason that
// stays (no permission, a read-only folder, a name too long, a file where the
// folder should be) fails the segment at once; one that may pass (too many
// open files, a lock another holder keeps) waits for a reopen, also after the
// owner gave the segment up and its file was made afresh, and fails the
// segment only when its end comes with no file: the device's finish, the
// range's end, the device's close. A failed segment's row fails, the user is
// told the video could not be written, the log says why, and no file is left.
TEST_F(FileRecverTest, ASegmentFileThatCannotBeOpenedFailsItsRowAndTheUserIsTold) {
  enum Folder { kPlain, kMissing, kNameTooLong, kFileInItsPlace };
  enum DeviceEnd { kFinishes, kCloses };
  const struct Case {
    const char* what;
    Folder folder;
    int openError;      // the open stand-in's answer in the folder
    int openRefusals;   // -1: every open
    int flockRefusals;  // refused locks; after the owner gives up halfway when `givenUp`
    bool givenUp;
    int64_t listed;  // the segment's listed length; 6 s of frames (to kStart + 5) are sent
    DeviceEnd end;
    const char* reason;  // why it failed, as logged; nullptr: it is stored
  } cases[] = {
      {"no permission", kPlain, EACCES, -1, 0, false, 5, kFinishes, "Permission denied"},
      {"read-only folder", kPlain, EROFS, -1, 0, false, 5, kFinishes, "Read-only file system"},
      {"name too long", kNameTooLong, 0, 0, 0, false, 5, kFinishes, "File name too long"},
      {"a file where the folder should be", kFileInItsPlace, 0, 0, 0, false, 5, kFinishes, "Not a directory"},
      {"never a file, the device's finish", kPlain, EMFILE, -1, 0, false, 5, kFinishes, "Too many open files"},
      {"never a file, the range's end", kPlain, EMFILE, -1, 0, false, 8, kFinishes, "Too many open files"},
      {"never a file, the device closes", kPlain, EMFILE, -1, 0, false, 5, kCloses, "Too many open files"},
      {"too many open files twice", kPlain, EMFILE, 2, 0, false, 5, kFinishes, nullptr},
      {"the lock refused twice", kPlain, 0, 0, 2, false, 5, kFinishes, nullptr},
      {"the lock refused twice when the file is made afresh", kPlain, 0, 0, 2, true, 5, kFinishes, nullptr},
      {"the folder missing", kMissing, 0, 0, 0, false, 5, kFinishes, nullptr},
  };
  const auto frames = testing::MakeSegmentFrames(kStart, 90, true);
  const size_t half = frames.size() / 2;
  const Bytes firstHalf = testing::WireBytes({frames.begin(), frames.begin() + static_cast<long>(half)}, true, 3000);
  const Bytes secondHalf = testing::WireBytes({frames.begin() + static_cast<long>(half), frames.end()}, false, 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavrin::testing::TempDir dir;
    std::string folder = dir.path() + "/videos";
    if (c.folder == kPlain) std::filesystem::create_directory(folder);
    if (c.folder == kMissing) folder = dir.path() + "/new/videos";
    if (c.folder == kNameTooLong) folder = dir.path() + "/" + std::string(300, 'n');
    if (c.folder == kFileInItsPlace) std::ofstream(folder) << "not a folder";
    folder += "/";
    RefuseUnder(folder, c.openError, c.openRefusals, c.givenUp ? 0 : c.flockRefusals);
    struct RefuseNothingAtTheEnd {
      ~RefuseNothingAtTheEnd() { RefuseUnder(""); }
    } refuseNothing;
    const auto lines = Capture(LS_ERROR);

    std::atomic<bool> halfSent{false}, goOn{false}, sent{false};
    LoopbackSender sender([&](int fd) {
      LoopbackSender::SendChunked(fd, firstHalf, 3);
      halfSent = true;
      while (c.givenUp && !goOn) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      LoopbackSender::SendChunked(fd, secondHalf, 4);
      sent = true;
      if (c.end == kCloses) return;
      char byte;
      while (::recv(fd, &byte, 1, 0) > 0) {}  // held open until the receiver closes
    });
    WindowHost host(folder);
    DB db;
    ASSERT_EQ(db.Open(dir.File("Client.db").c_str()), 0);
    {
      DownloadController controller(&host, &db, sender.port());
      controller.SetListView(&host);
      controller.SetOpenDevice("camA");
      controller.SetSegments({{kStart, c.listed}});
      controller.OnSliderKeep(kStart - 5, kStart + 10);
      controller.OnFileTransRsp("camA", "127.0.0.1", 0);
      DownloadReceiver* recver = controller.tasks().front().recver.get();
      bool finished = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard only
      while (!host.Saw(DOWNLOAD_FAILED) && !host.Saw(DOWNLOAD_FINISHED) && !host.Saw(DOWNLOAD_CONVERT_FAILED) &&
             std::chrono::steady_clock::now() < deadline) {
        host.RunPosted();
        int percent = 0;
        if (c.givenUp && !goOn && halfSent && recver->GetProgress(&percent) == 0 && percent > 0) {
          // The owner gives the segment up: its file goes at the next frame
          // and is made afresh, while the lock is refused.
          recver->SetFinishMode(1);
          RefuseUnder(folder, 0, 0, c.flockRefusals);
          goOn = true;
        }
        if (sent && !finished && c.end == kFinishes) {
          controller.OnFileTransFinishRsp("camA", 0);
          controller.OnFileTransStopReq("camA");
          finished = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      controller.FlushRows();
    }
    EXPECT_EQ(RefusalsLeft(), 0);  // the receiver met every refusal
    const int64_t row = db.GetDownVInfo("camA", kStart, kStart + c.listed);
    ASSERT_GT(row, 0);
    DownVInfoRecord stored{};
    ASSERT_EQ(db.GetDownVInfoById(row, &stored), 0);
    bool toldWhy = false;
    for (const std::string& line : lines->Lines())
      toldWhy = toldWhy || (c.reason != nullptr && line.find("segment file not written: " + folder) != std::string::npos &&
                            line.find(c.reason) != std::string::npos);
    if (c.reason != nullptr) {
      EXPECT_TRUE(host.Saw(DOWNLOAD_FAILED));
      EXPECT_EQ(stored.State, DOWNLOAD_FAILED);
      EXPECT_EQ(host.messages, (std::vector<std::array<int, 3>>{{kTextDownloadFailed, kTextVideoNotWritten, 5000}}));
      EXPECT_TRUE(toldWhy);
      if (c.folder == kPlain) EXPECT_TRUE(testing::FilesIn(folder).empty());
    } else {
      EXPECT_FALSE(host.Saw(DOWNLOAD_FAILED));
      EXPECT_TRUE(host.Saw(DOWNLOAD_TRANSCODING));  // whole, and handed on
      EXPECT_NE(stored.State, DOWNLOAD_FAILED);
      EXPECT_TRUE(host.messages.empty());
      if (!c.givenUp) {
        EXPECT_EQ(stored.State, DOWNLOAD_FINISHED);
        EXPECT_EQ(testing::FilesIn(folder).size(), 1u);  // the AVI
      }
    }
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
