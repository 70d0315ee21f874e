// download_receive_bench.cc: ~256 MiB of ML/MN segment stream sent over
// loopback by a C++ sender into FileRecver (parse, frame records, segment
// file), against the best plain copies of the same bytes into a file: a
// recv/write loop with a 256 KiB buffer, and splice() through a pipe with no
// copy through user space. Each round runs the three in a different order,
// so none always meets a cache warmed (or a machine loaded) by another; each
// side's timing ends once its file is closed and deleted, as the receiver
// deletes the segment file it cannot hand on. Prints the load average, the
// median, minimum and maximum of each and the throughput ratios
// receiver / copy (aim: >= 0.8), and the process's CPU time (user and
// system, the sender's included on every side alike) for each, which a
// loaded machine sways less than the throughput.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "client/download/file_recver.h"

namespace {

using tavrin::bench::Clock;
constexpr size_t kFrameBytes = 60000;
constexpr size_t kPacketBytes = 16000;
constexpr size_t kTotalBytes = size_t{256} << 20;
constexpr int kRounds = 6;  // a multiple of three: each order equally often

void PutBe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> MakeStream() {
  std::vector<uint8_t> out;
  out.reserve(kTotalBytes + kTotalBytes / 100);
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 131 + 7);
  uint64_t pts = 1774744200000000ull;
  for (int n = 0; out.size() < kTotalBytes; ++n, pts += 66666) {
    out.push_back('M'), out.push_back('L');
    PutBe(out, n == 0 ? 1 : 0, 4);
    PutBe(out, 0, 8);
    PutBe(out, pts, 8);
    PutBe(out, kFrameBytes, 4);
    PutBe(out, 0, 4);
    out.push_back(n % 15 == 0 ? 1 : 2);
    PutBe(out, 0, 7);
    for (size_t at = 0; at < kFrameBytes; at += kPacketBytes) {
      const size_t len = std::min(kPacketBytes, kFrameBytes - at);
      out.push_back('M'), out.push_back('N');
      PutBe(out, len, 4);
      out.insert(out.end(), frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + len));
    }
  }
  return out;
}

// The process's CPU seconds so far, user and system.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One timed run: wall-clock and CPU seconds.
struct Run {
  double wall = 0;
  double cpu = 0;
};

// Listens on 127.0.0.1, sends `bytes` to the first connection, closes.
class Sender {
 public:
  explicit Sender(const std::vector<uint8_t>& bytes) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this, &bytes] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1 << 16), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~Sender() {
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_;
  uint16_t port_ = 0;
  std::thread thread_;
};

class WaitClosed : public tavrin::FileRecverObserver {
 public:
  void OnRecvState(int64_t, int, int64_t, int) override {}
  void OnRecvClosed(int64_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    done_.notify_all();
  }
  void OnRecvTimeout(int64_t, int) override {}
  void OnRecvSegmentBegin(int64_t, int64_t) override {}
  void OnConverted(int64_t, int64_t, int64_t, bool, int) override {}
  void StartProgressTimer(int) override {}
  void KillProgressTimer(int) override {}
  void OnTimeMismatch(int64_t, int64_t) override {}
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return closed_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool closed_ = false;
};


Run TimeReceiver(const std::vector<uint8_t>& stream, const std::string& dir) {
  Sender sender(stream);
  WaitClosed observer;
  tavrin::FileRecver recver(&observer);
  recver.SetSaveDir(dir);
  recver.SetIp("127.0.0.1");
  recver.SetPort(sender.port());
  const double cpu = CpuSeconds();
  const auto began = Clock::now();
  recver.Connect();
  observer.Wait();
  const Run run{tavrin::bench::Seconds(began, Clock::now()), CpuSeconds() - cpu};
  recver.Close();
  return run;
}

// The sender's bytes into a file, by `move` (from the socket to the file
// descriptor), timed from the connect to the file's close.
template <class Move>
Run TimeCopy(const std::vector<uint8_t>& stream, const std::string& dir, Move move) {
  Sender sender(stream);
  const double cpu = CpuSeconds();
  const auto began = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sender.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const std::string path = dir + "/copy.bin";
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  move(fd, out);
  ::close(out);
  ::close(fd);
  ::unlink(path.c_str());
  return {tavrin::bench::Seconds(began, Clock::now()), CpuSeconds() - cpu};
}

void ReadWriteCopy(int in, int out) {
  std::vector<uint8_t> buffer(256 << 10);
  for (;;) {
    const ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
  }
}

void SpliceCopy(int in, int out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    const ssize_t n = ::splice(in, nullptr, pipeFds[1], nullptr, 1 << 20, SPLICE_F_MOVE);
    if (n <= 0) break;
    for (ssize_t left = n; left > 0;) {
      const ssize_t m = ::splice(pipeFds[0], nullptr, out, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
      if (m <= 0) return;
      left -= m;
    }
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// MiB/s of each round's time.
std::vector<double> Throughput(const std::vector<Run>& runs, double mib) {
  std::vector<double> out;
  for (const Run& run : runs) out.push_back(mib / run.wall);
  return out;
}

// CPU seconds per GiB of each round.
std::vector<double> CpuPerGib(const std::vector<Run>& runs, double mib) {
  std::vector<double> out;
  for (const Run& run : runs) out.push_back(run.cpu * 1024 / mib);
  return out;
}

}  // namespace

int main() {
  const std::vector<uint8_t> stream = MakeStream();
  char pattern[] = "/tmp/download_receive_bench_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  tavrin::bench::PrintLoadAverage("start");
  std::vector<Run> ours, copy, spliced;
  for (int round = 0; round < kRounds; ++round) {
    // The order turns by one each round: every side runs first, second and third.
    for (int slot = 0; slot < 3; ++slot) {
      switch ((round + slot) % 3) {
        case 0: copy.push_back(TimeCopy(stream, dir, ReadWriteCopy)); break;
        case 1: spliced.push_back(TimeCopy(stream, dir, SpliceCopy)); break;
        default: ours.push_back(TimeReceiver(stream, dir)); break;
      }
    }
  }
  tavrin::bench::PrintLoadAverage("end");
  std::filesystem::remove_all(dir);
  const double mib = static_cast<double>(stream.size()) / (1 << 20);
  std::printf("download_receive_bench: %.0f MiB over loopback into a file, MiB/s\n", mib);
  using tavrin::bench::PrintFigures;
  const auto a = PrintFigures("FileRecver", Throughput(ours, mib), "MiB/s");
  const auto b = PrintFigures("recv/write copy, 256 KiB buffer", Throughput(copy, mib), "MiB/s");
  const auto c = PrintFigures("splice through a pipe", Throughput(spliced, mib), "MiB/s");
  tavrin::bench::PrintRatio("FileRecver / 256 KiB copy (throughput)", a, b);
  tavrin::bench::PrintRatio("FileRecver / splice (throughput)", a, c);
  const auto d = PrintFigures("FileRecver CPU", CpuPerGib(ours, mib), "s/GiB");
  const auto e = PrintFigures("recv/write copy CPU", CpuPerGib(copy, mib), "s/GiB");
  PrintFigures("splice CPU", CpuPerGib(spliced, mib), "s/GiB");
  tavrin::bench::PrintRatio("FileRecver CPU / 256 KiB copy CPU (lower is better)", d, e);
  return 0;
}
