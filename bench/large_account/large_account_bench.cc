// A large account in the main window on the real SDK against the stand-in
// cloud: 1,000 devices of mixed kinds with long and non-Latin names and
// 100,000 messages. Per round, a fresh window and SDK sign in (the sign-in
// window's button, as a user presses it) and then page older messages for
// every device; measured:
//   - the login answer to the tree painted with every device (beside the
//     login answer to the device list reaching the window, the reference);
//   - the longest lateness of a 5 ms timer on the window's thread while
//     signing in (from the sign-in button until every device's newest
//     messages are in) and while paging older messages: the longest stall a
//     user would feel; apart from them, the one while the windows are made;
//   - sign-ins during the round (1: the connection is never lost), requests
//     the send limit dropped (must be 0), devices whose messages arrived;
//   - each round's own peak memory (the process's peak, started over as the
//     round starts), and the memory held as it starts (what the earlier
//     rounds of this process left).
// TAVRIN_BENCH_ROUNDS sets the rounds (default 3); TAVRIN_BENCH_DEVICES and
// TAVRIN_BENCH_MESSAGES the account's size.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/logging.h"
#include "bench/latency_figures.h"
#include "client/app/allocator_settings.h"
#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "tests/support/client_e2e_support.h"
#include "tests/support/cloud_server_process.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/tree_view.h"

namespace tavrin {
namespace {

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
using bench::Clock;
using bench::Ms;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// What the logs tell, stamped when it is written (any thread).
struct Observed {
  std::mutex lock;
  std::optional<Clock::time_point> loginAnswer;
  std::optional<Clock::time_point> deviceList;
  int dropped = 0;
  int signIns = 0;
  std::set<std::string> newestOf;  // devices whose newest messages arrived (non-empty)
  int answers = 0;                 // message answers, empty or not
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    loginAnswer.reset();
    deviceList.reset();
    dropped = 0;
    signIns = 0;
    newestOf.clear();
    answers = 0;
  }
};
Observed g_seen;

class SdkLines : public LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (line.find("QZTAPI|OnLoginResult") != std::string_view::npos && !g_seen.loginAnswer)
      g_seen.loginAnswer = Clock::now();
    if (line.find("QZTAPI|OnReprotQztDevices") != std::string_view::npos && !g_seen.deviceList)
      g_seen.deviceList = Clock::now();
    if (line.find("exceed send limite") != std::string_view::npos ||
        line.find("queued messages dropped") != std::string_view::npos)
      ++g_seen.dropped;
  }
};

void ClientLines(ClientLogSeverity, const char*, const std::string& text) {
  // The window's own lines: the SDK replaces its log sinks as it starts.
  if (text == "login success.") {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (!g_seen.loginAnswer) g_seen.loginAnswer = Clock::now();
    ++g_seen.signIns;
    return;
  }
  if (text.rfind("cid:", 0) == 0) {  // the first device of the list, as the tree is built
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (!g_seen.deviceList) g_seen.deviceList = Clock::now();
    return;
  }
  // "messages of <cid>: <n>"
  constexpr char kHead[] = "messages of ";
  if (text.rfind(kHead, 0) != 0) return;
  const size_t colon = text.rfind(": ");
  if (colon == std::string::npos) return;
  std::lock_guard<std::mutex> hold(g_seen.lock);
  ++g_seen.answers;
  if (std::atoi(text.c_str() + colon + 2) > 0) g_seen.newestOf.insert(text.substr(sizeof kHead - 1, colon - (sizeof kHead - 1)));
}

// The lateness of a 5 ms timer on the UI thread: what the event loop owes.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double late = clock_.nsecsElapsed() / 1e6 - kTickMs;
      if (late > worst_) {
        worst_ = late;
        worstEnd_ = std::chrono::steady_clock::now();
      }
      clock_.restart();
    });
    clock_.start();
    timer_.start(kTickMs);
  }
  // The worst lateness since the last call. With TAVRIN_BENCH_STALL_TIMES
  // set, its end on the monotonic clock goes to stderr, to be found in a
  // profile recorded with that clock.
  double Take(const char* phase) {
    const double worst = std::max(worst_, clock_.nsecsElapsed() / 1e6 - kTickMs);
    if (std::getenv("TAVRIN_BENCH_STALL_TIMES"))
      std::fprintf(stderr, "longest stall %s: %.1f ms, ended at %.6f s (monotonic)\n", phase, worst,
                   std::chrono::duration<double>(worstEnd_.time_since_epoch()).count());
    worst_ = 0;
    clock_.restart();  // what is owed so far belongs to this phase
    return worst;
  }

 private:
  static constexpr int kTickMs = 5;
  QTimer timer_;
  QElapsedTimer clock_;
  double worst_ = 0;
  std::chrono::steady_clock::time_point worstEnd_;
};

// A line of /proc/self/status in kB: "VmHWM:" the peak, "VmRSS:" now.
int64_t StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  return 0;
}
int64_t PeakRssKb() { return StatusKb("VmHWM:"); }

// Starts the peak over from what the process holds now, so each round's
// peak is its own.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Round {
  double treeMs = 0;      // login answer to the tree painted with every device
  double listMs = 0;      // login answer to the device list in the SDK (reference)
  double startUpStall = 0;  // the main and sign-in windows made
  double signInStall = 0;
  double pagingStall = 0;
  int dropped = 0;
  int signIns = 0;
  int devicesWithNewest = 0;
  int pagedAnswers = 0;
  double startMb = 0;  // held when the round starts: what earlier rounds left
  double peakMb = 0;   // the round's own peak
};

int CountRows(VelmoraDialog& dialog) {
  auto* tree = dialog.FindControl<ui::TreeView>("treeScene");
  return tree ? tree->GetCount() : 0;
}

bool RunRound(const std::string& folder, int devices, Round* round) {
  std::filesystem::create_directories(folder + "/sdk");
  {
    std::ofstream ini(folder + "/opt.ini");
    ini << "language=en\r\nserver_addr=127.0.0.1\r\n";
  }
  g_seen.Reset();
  round->startMb = StatusKb("VmRSS:") / 1024.0;
  ResetPeakRss();
  testing::RecordingBoxes boxes;
  VelmoraDialogOptions options;
  options.workingDirectory = folder;
  const std::string sdkDir = folder + "/sdk";
  options.makeSdk = [sdkDir] {
    QztApiHandle sdk(CreateQztApi(true, sdkDir, LoopbackSdkSettings(9)));
    // After the SDK has set up its own log sinks, which it also removes.
    LogMessage::AddSink(std::make_unique<SdkLines>(), LS_INFO);
    return sdk;
  };
  options.openDatabase = true;
  options.crashReportName = "tavrin-bench.dmp";

  StallMeter stalls;
  auto dialog = std::make_unique<VelmoraDialog>(std::move(options));
  // The tree's first paint once every device is in it.
  std::optional<Clock::time_point> treePainted;
  // Runs once the sign-in window is up, just before its button is pressed:
  // making the windows at start-up is not part of signing in.
  QTimer::singleShot(0, [&] { round->startUpStall = stalls.Take("at start-up"); });
  if (!testing::CreateSignedIn(*dialog, kUser, kPassword)) {
    std::fprintf(stderr, "the window did not sign in\n");
    return false;
  }
  dialog->ShowWindow(true, false);
  auto* tree = dialog->FindControl<ui::TreeView>("treeScene");
  if (tree == nullptr) return false;
  struct PaintFilter : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && onPaint) onPaint();
      return false;
    }
  } filter;
  filter.onPaint = [&] {
    if (!treePainted && CountRows(*dialog) == devices + 1) treePainted = Clock::now();
  };
  tree->GetViewport()->installEventFilter(&filter);
  for (int i = 0; i < tree->GetCount(); ++i) tree->GetItemAt(i)->GetWidget()->installEventFilter(&filter);
  if (!testing::PumpUntil([&] { return CountRows(*dialog) == devices + 1; }, 60000)) {
    std::fprintf(stderr, "the tree holds %d rows, not %d\n", CountRows(*dialog), devices + 1);
    return false;
  }
  tree->GetViewport()->update();
  testing::PumpUntil([&] { return treePainted.has_value(); }, 10000);
  // Every device's newest messages (the offline ones too: the cloud keeps them).
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    return static_cast<int>(g_seen.newestOf.size()) >= devices;
  }, 300000);
  testing::PumpFor(500);
  round->signInStall = stalls.Take("signing in");
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (g_seen.loginAnswer && treePainted) round->treeMs = Ms(*g_seen.loginAnswer, *treePainted);
    if (g_seen.loginAnswer && g_seen.deviceList) round->listMs = Ms(*g_seen.loginAnswer, *g_seen.deviceList);
    round->devicesWithNewest = static_cast<int>(g_seen.newestOf.size());
    g_seen.answers = 0;
  }

  // Older messages of every device: the page before the middle of the account.
  const uint32_t middle = 1700000000u + 50000u * 7u;
  dialog->PostMessage(WM_QUERY_MSGS, middle, 0);
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    return g_seen.answers >= devices;
  }, 300000);
  testing::PumpFor(500);
  round->pagingStall = stalls.Take("paging");
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    round->pagedAnswers = g_seen.answers;
    round->dropped = g_seen.dropped;
    round->signIns = g_seen.signIns;
  }
  if (!boxes.Texts().empty()) std::fprintf(stderr, "boxes shown: %s\n", boxes.Texts().front().c_str());
  round->peakMb = PeakRssKb() / 1024.0;
  dialog.reset();
  DB::Release();
  return true;
}

struct Spread {
  double median, min, max;
};
Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

int Run(int argc, char** argv) {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TAVRIN_NO_KEYCHAIN", "1", 1);
  const int rounds = EnvInt("TAVRIN_BENCH_ROUNDS", 3);
  const int devices = EnvInt("TAVRIN_BENCH_DEVICES", 1000);
  const int messages = EnvInt("TAVRIN_BENCH_MESSAGES", 100000);
  char folder[] = "/tmp/tavrin-large-account-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  QApplication app(argc, argv);
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  ui::SetUILanguage(ui::kLangEnglish);
  SetClientLogSink(&ClientLines);

  const std::string data = dir + "/account.json";
  const std::string make = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_ROOT) + "/peers/large_account.py --devices " +
                           std::to_string(devices) + " --messages " + std::to_string(messages) + " --out " + data;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not write the account\n");
    return 1;
  }
  std::vector<Round> results;
  {
    testing::CloudServerProcess cloud;
    std::string error;
    cloud.SetReadyTimeoutMs(600000);  // 100,000 messages take the stand-in a while to check
    if (!cloud.Start(&error, data)) {
      std::fprintf(stderr, "cloud: %s\n", error.c_str());
      return 1;
    }
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud.port()).c_str(), 1);
    for (int r = 0; r < rounds; ++r) {
      Round round;
      if (!RunRound(dir + "/round-" + std::to_string(r), devices, &round)) return 1;
      results.push_back(round);
    }
  }
  std::filesystem::remove_all(dir);

  std::vector<double> tree, list, startUp, signIn, paging, roundPeak, roundStart;
  int dropped = 0, reached = devices, paged = devices, signIns = 0;
  for (const Round& r : results) {
    tree.push_back(r.treeMs);
    list.push_back(r.listMs);
    startUp.push_back(r.startUpStall);
    signIn.push_back(r.signInStall);
    paging.push_back(r.pagingStall);
    roundPeak.push_back(r.peakMb);
    roundStart.push_back(r.startMb);
    dropped += r.dropped;
    signIns = std::max(signIns, r.signIns);
    reached = std::min(reached, r.devicesWithNewest);
    paged = std::min(paged, r.pagedAnswers);
  }
  const Spread t = Of(tree), l = Of(list), u = Of(startUp), s = Of(signIn), p = Of(paging);
  std::printf("large_account, %d devices, %d messages, %d rounds (ms)     median     min     max\n", devices,
              messages, rounds);
  std::printf("  login answer to device list in the window (ref) %6.1f %7.1f %7.1f\n", l.median, l.min, l.max);
  std::printf("  login answer to the tree painted             %8.1f %7.1f %7.1f  (%.2fx the ref; aim <= 500)\n",
              t.median, t.min, t.max, l.median > 0 ? t.median / l.median : 0.0);
  std::printf("  longest UI stall making the windows at start %8.1f %7.1f %7.1f\n", u.median, u.min, u.max);
  std::printf("  longest UI stall while signing in            %8.1f %7.1f %7.1f  (aim <= 100)\n", s.median, s.min,
              s.max);
  std::printf("  longest UI stall while paging older messages %8.1f %7.1f %7.1f  (aim <= 100)\n", p.median, p.min,
              p.max);
  std::printf("  requests dropped: %d (aim 0); devices with their messages: %d of %d; paged answers: %d of %d\n",
              dropped, reached, devices, paged, devices);
  std::printf("  most sign-ins in a round: %d (aim 1)\n", signIns);
  const Spread m = Of(roundPeak), h = Of(roundStart);
  std::printf("  peak memory of a round (MB)                  %8.1f %7.1f %7.1f  (aim <= 150)\n", m.median, m.min,
              m.max);
  std::printf("  memory held as a round starts (MB)           %8.1f %7.1f %7.1f\n", h.median, h.min, h.max);
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  // As the program's main does, before any thread starts.
  tavrin::ReturnLargeFreedBlocksToSystem();
  return tavrin::Run(argc, argv);
}
