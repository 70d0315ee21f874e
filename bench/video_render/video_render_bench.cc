// What showing a live stream costs the client: frames delivered from a render
// thread at the camera's rate into the real video widget, in a window of the
// live view's size on an X display (an Xvfb of its own unless DISPLAY is set),
// as a share of one core (process CPU time over wall time). Beside it, in
// alternating rounds, the reference a plain Qt widget gives: the same frames
// copied and drawn with Qt's smooth scaling in the paint. The X server's own
// work to show the pixels is not counted on either side. Two processes keep
// two cores busy meanwhile; the page faults per frame come from getrusage.
// Prints the load average at the start and the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "client/common/video_render_widget.h"

namespace tavrin {
namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kRoundMs = 3000;
constexpr int kRounds = 5;
// The live view's place in the main window.
constexpr int kViewWidth = 656, kViewHeight = 440;

// The widget a plain Qt program would write: copy each frame, draw it with
// smooth scaling in the paint.
class SmoothScalingWidget : public QWidget, public RenderTarget {
 public:
  SmoothScalingWidget() { setAttribute(Qt::WA_OpaquePaintEvent); }
  void DeliverFrame(const RenderFrame& frame) override {
    QImage copy(frame.width, frame.height, QImage::Format_ARGB32);
    for (int32_t y = 0; y < frame.height; ++y)
      std::memcpy(copy.scanLine(y), frame.pixels + size_t(y) * frame.stride, size_t(frame.width) * 4);
    {
      std::lock_guard<std::mutex> lock(lock_);
      frame_.swap(copy);
    }
    if (!queued_.exchange(true))
      QMetaObject::invokeMethod(this, [this] { queued_ = false; update(); }, Qt::QueuedConnection);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage frame;
    {
      std::lock_guard<std::mutex> lock(lock_);
      frame = frame_;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull()) return;
    QRect target(QPoint(0, 0), frame.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
  }

 private:
  std::mutex lock_;
  QImage frame_;
  std::atomic<bool> queued_{false};
};

// A few frames of a moving test pattern, opaque ARGB.
std::vector<std::vector<uint32_t>> Pattern(int width, int height) {
  std::vector<std::vector<uint32_t>> frames(8);
  for (size_t f = 0; f < frames.size(); ++f) {
    frames[f].resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t v = uint32_t((x + y + int(f) * 16) & 0xff);
        frames[f][size_t(y) * width + x] = 0xff000000u | (v << 16) | ((255 - v) << 8) | uint32_t(x & 0xff);
      }
  }
  return frames;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Page faults (minor and major) the process has taken so far.
long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

struct RoundFigures {
  double cpu;             // share of one core
  double faultsPerFrame;  // page faults per delivered frame
};

// One round: frames at the camera's rate into `target` for kRoundMs while the
// UI thread paints.
RoundFigures Round(RenderTarget* target, const std::vector<std::vector<uint32_t>>& frames, int width,
                   int height) {
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  const long faults0 = PageFaults();
  const double cpu0 = ProcessCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  std::thread render([&] {
    const auto period = std::chrono::microseconds(1000000 / kFramesPerSecond);
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; !stop.load(); ++i) {
      RenderFrame frame;
      frame.pixels = reinterpret_cast<const uint8_t*>(frames[i % frames.size()].data());
      frame.width = width;
      frame.height = height;
      frame.stride = width * 4;
      target->DeliverFrame(frame);
      delivered.fetch_add(1);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  QEventLoop loop;
  QTimer::singleShot(kRoundMs, &loop, &QEventLoop::quit);
  loop.exec();
  stop = true;
  render.join();
  QApplication::processEvents();
  const double cpu = (ProcessCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) * 1e-9);
  return {cpu, double(PageFaults() - faults0) / double(std::max(1L, delivered.load()))};
}

// Two processes that keep a core each busy beside the rounds, as a loaded
// desktop does; stopped by StopBusy.
std::vector<pid_t> StartBusy(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopBusy(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Starts an Xvfb of our own and points DISPLAY at it; returns its pid, or -1.
// Two servers started at once may pick the same free display, and the later
// one then exits: try again.
pid_t StartXvfb() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 3);  // the copy on 3 stays open across exec
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n > 0 && buf[n - 1] == '\n') {
      const std::string display = ":" + std::string(buf, size_t(n - 1));
      setenv("DISPLAY", display.c_str(), 1);
      return pid;
    }
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  pid_t xvfb = -1;
  if (!getenv("DISPLAY")) {
    xvfb = StartXvfb();
    if (xvfb < 0) {
      std::printf("video_render: no X display and no Xvfb; skipped\n");
      return 0;
    }
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  (void)argc;
  bench::PrintLoadAverage("start");
  std::printf("video widget, %dx%d view, %d frames a second, %d s rounds, share of one core,\n"
              "two busy processes beside it; page faults per delivered frame from getrusage\n",
              kViewWidth, kViewHeight, kFramesPerSecond, kRoundMs / 1000);
  const std::vector<pid_t> busy = StartBusy(2);
  for (QSize picture : {QSize(320, 240), QSize(1280, 720)}) {
    const auto frames = Pattern(picture.width(), picture.height());
    VideoRenderWidget ours;
    SmoothScalingWidget reference;
    for (QWidget* w : {static_cast<QWidget*>(&ours), static_cast<QWidget*>(&reference)}) {
      w->resize(kViewWidth, kViewHeight);
      w->show();
    }
    QApplication::processEvents();
    std::vector<double> oursCpu, referenceCpu, oursFaults, referenceFaults;
    Round(&ours, frames, picture.width(), picture.height());  // warm-up: first pictures, backing store
    for (int i = 0; i < kRounds; ++i) {
      const RoundFigures a = Round(&ours, frames, picture.width(), picture.height());
      const RoundFigures b = Round(&reference, frames, picture.width(), picture.height());
      oursCpu.push_back(a.cpu);
      oursFaults.push_back(a.faultsPerFrame);
      referenceCpu.push_back(b.cpu);
      referenceFaults.push_back(b.faultsPerFrame);
    }
    char label[96];
    std::snprintf(label, sizeof label, "%dx%d video widget", picture.width(), picture.height());
    const bench::Figures a = bench::PrintFigures(label, oursCpu, "of a core");
    std::snprintf(label, sizeof label, "%dx%d Qt smooth scaling in the paint", picture.width(),
                  picture.height());
    const bench::Figures b = bench::PrintFigures(label, referenceCpu, "of a core");
    bench::PrintRatio("video widget / Qt smooth scaling", a, b);
    bench::PrintFigures("  page faults per frame, video widget", oursFaults, "");
    bench::PrintFigures("  page faults per frame, Qt smooth scaling", referenceFaults, "");
    std::printf("painted frames: %lld of %lld delivered\n", static_cast<long long>(ours.lastPaintedFrame()),
                static_cast<long long>(ours.frameCount()));
  }
  StopBusy(busy);
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  bench::PrintLoadAverage("end");
  return 0;
}
