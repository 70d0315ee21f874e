// A large account in the main window on the real SDK against the stand-in
// cloud: 1,000 devices of mixed kinds with long and non-Latin names and
// 100,000 messages, at the real window: an X server of the bench's own
// (Xvfb), input made by the server (XTest), the process and the X server
// kept to two cores that two busy processes share. Per round, a fresh
// window and SDK sign in (the sign-in window's button, as a user presses
// it); a doorbell rings while the newest messages still come in; the user
// opens the message centre, scrolls its list to the end for older messages
// and deletes a day; then older messages are paged for every device.
// Measured:
//   - the login answer to the tree on the screen: the first look of the X
//     server's screen, read from a thread of the bench's own, that shows rows
//     at the tree's place (beside the tree painted with every device, as the
//     process sees it, and the login answer to the device list reaching the
//     window, the reference);
//   - the ring pushed by the cloud to the doorbell popup painted, the ring
//     pushed at a moment of the sign-in that changes from round to round
//     (0, 150, 300 or 600 ms after the login answer, or a second after the
//     tree);
//   - the click on Message to the message centre painted, and the longest
//     stall while it opens;
//   - the wheel turn past the list's end to the list grown by older rows;
//   - the longest stall after "Delete this day" is confirmed;
//   - the longest stall of the window's thread, seen from inside (the
//     lateness of a 5 ms timer on it) and from outside (a probe posted to it
//     from another thread every 2 ms, waiting to run), the longer of the two:
//     from the login answer until the tree is on the screen; while
//     signing in (from the sign-in button until every device's newest
//     messages are in) and while paging older messages: the longest stall a
//     user would feel; apart from them, the one while the windows are made;
//   - sign-ins during the round (1: the connection is never lost), requests
//     the send limit dropped (must be 0), devices whose messages arrived;
//   - each round's own peak memory (the process's peak, started over as the
//     round starts), and the memory held as it starts (what the earlier
//     rounds of this process left).
//   - a reconnect with the message centre open at a long list: the cloud
//     goes away for 4 s and comes back with a new message of every device;
//     the longest stall until every device's newest page is in again, the
//     time to the new sign-in, and the peak memory through it;
//   - the longest stall of the whole round;
//   - the load average as the bench starts and ends.
// TAVRIN_BENCH_ROUNDS sets the rounds (default 10); TAVRIN_BENCH_DEVICES and
// TAVRIN_BENCH_MESSAGES the account's size; TAVRIN_BENCH_CPUS the two cores
// ("6,7"; default the last two).
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QScrollBar>
#include <QWindow>

#include "base/log_sink.h"
#include "bench/large_account/event_times.h"
#include "bench/large_account/loaded_cores.h"
#include "bench/large_account/outside_stall_probe.h"
#include "bench/large_account/screen_watch.h"
#include "base/logging.h"
#include "base/process_memory.h"
#include "bench/latency_figures.h"
#include "client/app/allocator_settings.h"
#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/main_window/velmora_dialog.h"
#include "client/messages/message_item_text.h"
#include "client/common/window_messages.h"
#include "sdk/api/loopback_sdk_settings.h"
#include "tests/support/client_e2e_support.h"
#include "tests/client_journey/xtest_input.h"
#include "tests/support/cloud_server_process.h"
#include "tests/support/xvfb_server.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/list.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
using bench::Clock;
using bench::Figures;
using bench::LoadAverage;
using bench::LoadedCores;
using bench::Ms;
using bench::OutsideStallProbe;
using bench::ScreenWatch;
using bench::Summary;
using bench::TimedApplication;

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
  std::optional<Clock::time_point> lastSignIn;
  std::set<std::string> newestOf;  // devices whose newest messages arrived (non-empty)
  int answers = 0;                 // message answers, empty or not
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    loginAnswer.reset();
    deviceList.reset();
    dropped = 0;
    signIns = 0;
    lastSignIn.reset();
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
    g_seen.lastSignIn = Clock::now();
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
  explicit StallMeter(OutsideStallProbe& outside) : outside_(outside) {
    outside_.Take();  // what it saw before this meter belongs to no phase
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
    const double owed = clock_.nsecsElapsed() / 1e6 - kTickMs;
    if (owed > worst_) {
      worst_ = owed;
      worstEnd_ = std::chrono::steady_clock::now();
    }
    const double inside = worst_;
    int64_t outsideEndUs = 0;
    const double outside = outside_.Take(&outsideEndUs);
    const double worst = std::max(inside, outside);
    if (std::getenv("TAVRIN_BENCH_STALL_TIMES")) {
      std::fprintf(stderr, "longest stall %s: %.1f ms inside (ended at %.6f s monotonic), %.1f ms outside\n", phase,
                   inside, std::chrono::duration<double>(worstEnd_.time_since_epoch()).count(), outside);
      const int64_t endUs = outside >= inside
                                ? outsideEndUs
                                : std::chrono::duration_cast<std::chrono::microseconds>(worstEnd_.time_since_epoch())
                                      .count();
      if (auto* app = dynamic_cast<TimedApplication*>(qApp))
        app->Dump(phase, endUs - static_cast<int64_t>(worst * 1000) - kTickMs * 1000, endUs);
    }
    worst_ = 0;
    clock_.restart();  // what is owed so far belongs to this phase
    if (std::strcmp(phase, "at start-up") != 0) roundWorst_ = std::max(roundWorst_, worst);
    return worst;
  }
  // The worst of every phase taken but the start-up.
  double RoundWorst() const { return roundWorst_; }

 private:
  static constexpr int kTickMs = 5;
  OutsideStallProbe& outside_;
  QTimer timer_;
  QElapsedTimer clock_;
  double worst_ = 0;
  double roundWorst_ = 0;
  std::chrono::steady_clock::time_point worstEnd_;
};

struct Round {
  double treeScreenMs = -1;  // login answer to the tree's rows on the X server's screen
  double treeStall = 0;      // the longest stall from the login answer to the tree on the screen
  double treeMs = 0;      // login answer to the tree painted with every device
  double listMs = 0;      // login answer to the device list in the SDK (reference)
  double startUpStall = 0;  // the main and sign-in windows made
  double signInStall = 0;
  double pagingStall = 0;
  double ringMs = -1;        // the cloud's ring pushed to the popup painted
  int ringAt = -1;           // ms after the login answer it was pushed; -1: a second after the tree
  double centreMs = -1;      // the click on Message to the centre painted
  double centreStall = 0;    // the longest stall while the centre opens
  double olderMs = -1;       // the wheel past the list's end to older rows shown
  double olderStall = 0;
  double deleteDayStall = -1;  // the longest stall after a day's deletion is confirmed
  double roundStall = 0;     // the longest stall of the round
  double reconnectMs = -1;     // the cloud back to the new sign-in
  double reconnectStall = -1;  // the longest stall through the reconnect
  double reconnectPeakMb = -1;
  int dropped = 0;
  int signIns = 0;
  int devicesWithNewest = 0;
  int pagedAnswers = 0;
  double startMb = 0;  // held when the round starts: what earlier rounds left
  double peakMb = 0;   // the round's own peak
};

// The first paint of a top-level window named `Expect`ed (its host's
// object name is the window's class), once the X server shows it.
class PaintStamp : public QObject {
 public:
  PaintStamp() { qApp->installEventFilter(this); }
  ~PaintStamp() override { qApp->removeEventFilter(this); }
  void Expect(const char* window) {
    window_ = window;
    painted_.reset();
  }
  const std::optional<Clock::time_point>& painted() const { return painted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (painted_ || window_.isEmpty() || event->type() != QEvent::Paint) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* top = widget ? widget->window() : nullptr;
    if (top && top->objectName() == window_ && top->windowHandle() && top->windowHandle()->isExposed())
      painted_ = Clock::now();
    return false;
  }

 private:
  QString window_;
  std::optional<Clock::time_point> painted_;
};

QWidget* ShownWindow(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name && widget->isVisible()) return widget;
  return nullptr;
}

ui::Control* ControlIn(QWidget* window, const std::string& name) {
  for (QWidget* widget : window->findChildren<QWidget*>())
    if (ui::Control* control = ui::Control::FromWidget(widget); control && control->GetName() == name) return control;
  return nullptr;
}

// The message centre's list on show.
ui::List* ShownList(QWidget* centre) {
  for (const char* name : {"BellListex", "CamListex", "SysListex"})
    if (auto* list = dynamic_cast<ui::List*>(ControlIn(centre, name)); list && list->GetWidget()->isVisible())
      return list;
  return nullptr;
}

// The time of the list's last (oldest) row.
int64_t OldestShown(ui::List* list) {
  const int count = list->GetCount();
  ui::Control* last = count > 0 ? list->GetItemAt(count - 1) : nullptr;
  const auto item = last ? ParseItemUserData(last->GetUserData()) : std::nullopt;
  return item ? item->time : INT64_MAX;
}

// The user's steps in the message centre, through the X server: open it,
// scroll its list past the end for older messages, delete a day of it.
void MeasureCentre(VelmoraDialog& dialog, testing::XTestInput& input, StallMeter& stalls, Round* round) {
  PaintStamp stamp;
  stamp.Expect("MsgCenterDialog");
  ui::Control* button = dialog.FindControl("btnMsg");
  if (!button) return;
  const auto click = Clock::now();
  input.Click(button->GetWidget());
  if (!testing::PumpUntil([&] { return stamp.painted().has_value(); }, 30000)) {
    std::fprintf(stderr, "the message centre did not show\n");
    return;
  }
  round->centreMs = Ms(click, *stamp.painted());
  testing::PumpFor(1000);
  round->centreStall = stalls.Take("opening the message centre");
  QWidget* centre = ShownWindow("MsgCenterDialog");
  ui::List* list = centre ? ShownList(centre) : nullptr;
  if (!list || list->GetCount() == 0) {
    std::fprintf(stderr, "the message centre shows no rows\n");
    return;
  }

  // At the list's end, a wheel turn down asks for older rows. Stored rows
  // still merging can grow the list between the scroll and the wheel, which
  // then only scrolls: the user turns it again, and the turn that asked is
  // the one timed.
  QScrollBar* bar = list->GetVerticalScrollBar();
  bool grown = false;
  for (int turn = 0; turn < 5 && !grown; ++turn) {
    bar->setValue(bar->maximum());
    testing::PumpFor(100);
    const int64_t oldest = OldestShown(list);
    const auto wheel = Clock::now();
    input.Click(list->GetViewport(), QPoint(-1, -1), 5);
    grown = testing::PumpUntil([&] { return OldestShown(list) < oldest; }, 3500);
    if (grown) round->olderMs = Ms(wheel, Clock::now());
  }
  if (!grown) std::fprintf(stderr, "no older rows\n");
  testing::PumpFor(500);
  round->olderStall = stalls.Take("older messages");

  // A right click on the first row, the menu's "Delete this day" (the box
  // that asks first is answered yes by the recording boxes).
  list->GetVerticalScrollBar()->setValue(0);
  testing::PumpFor(100);
  ui::Control* row = list->GetItemAt(0);
  if (!row) return;
  input.Click(row->GetWidget(), QPoint(8, 8), 3);
  QWidget* menu = nullptr;
  if (!testing::PumpUntil([&] { return (menu = ShownWindow("CMsgMenuWnd")) != nullptr && ControlIn(menu, "del_day"); },
                          10000)) {
    std::fprintf(stderr, "no menu on the row\n");
    return;
  }
  stalls.Take("before deleting a day");
  input.Click(ControlIn(menu, "del_day")->GetWidget());
  testing::PumpUntil([&] { return ShownWindow("CMsgMenuWnd") == nullptr; }, 10000);
  testing::PumpFor(2000);
  round->deleteDayStall = stalls.Take("deleting a day");
}

int CountRows(VelmoraDialog& dialog) {
  auto* tree = dialog.FindControl<ui::VirtualTree>("treeScene");
  return tree ? tree->GetCount() : 0;
}

// Waits until every device's newest page (a non-empty one) has come.
void WaitForEveryNewestPage(int devices) {
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    return static_cast<int>(g_seen.newestOf.size()) >= devices;
  }, 300000);
}

// The doorbell popup's refusal, as a user clicks it.
void RefuseRing(testing::XTestInput& input) {
  QWidget* bell = ShownWindow("BellCall");
  if (ui::Control* refuse = bell ? ControlIn(bell, "btnCancel") : nullptr) input.Click(refuse->GetWidget());
  testing::PumpUntil([&] { return ShownWindow("BellCall") == nullptr; }, 10000);
}

// Pushes a ring `delayMs` after the login answer, from a thread of its own:
// the window's thread is inside the sign-in then.
class RingPusher {
 public:
  RingPusher(testing::CloudServerProcess& cloud, int delayMs)
      : thread_([this, &cloud, delayMs] {
          const auto deadline = Clock::now() + std::chrono::seconds(60);
          std::optional<Clock::time_point> answer;
          while (!answer && Clock::now() < deadline && !stop_) {
            {
              std::lock_guard<std::mutex> hold(g_seen.lock);
              answer = g_seen.loginAnswer;
            }
            if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (!answer || stop_) return;
          std::this_thread::sleep_until(*answer + std::chrono::milliseconds(delayMs));
          const auto at = Clock::now();
          const std::string reply = cloud.Command("PUSH doorbell");
          std::lock_guard<std::mutex> hold(lock_);
          if (reply.rfind("OK", 0) == 0) pushed_ = at;
          else std::fprintf(stderr, "the ring was not pushed: %s\n", reply.c_str());
        }) {}
  ~RingPusher() { Join(); }
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::optional<Clock::time_point> pushed() {
    std::lock_guard<std::mutex> hold(lock_);
    return pushed_;
  }

 private:
  std::mutex lock_;
  std::optional<Clock::time_point> pushed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A reconnect with the message centre open at a long list: the list is
// scrolled to its end `pages` times, then the cloud goes away for 4 s and
// comes back with a new message of every device.
void MeasureReconnect(VelmoraDialog& dialog, int devices, int pages, testing::XTestInput& input,
                      testing::CloudServerProcess& cloud, StallMeter& stalls, Round* round) {
  ui::Control* button = dialog.FindControl("btnMsg");
  if (!button) return;
  input.Click(button->GetWidget());
  QWidget* centre = nullptr;
  if (!testing::PumpUntil([&] { return (centre = ShownWindow("MsgCenterDialog")) != nullptr; }, 30000)) {
    std::fprintf(stderr, "the message centre did not show again\n");
    return;
  }
  testing::PumpFor(500);
  ui::List* list = ShownList(centre);
  if (!list) return;
  for (int page = 0; page < pages; ++page) {
    QScrollBar* bar = list->GetVerticalScrollBar();
    bar->setValue(bar->maximum());
    testing::PumpFor(100);
    const int before = list->GetCount();
    input.Click(list->GetViewport(), QPoint(-1, -1), 5);
    testing::PumpUntil([&] { return list->GetCount() > before; }, 10000);
    testing::PumpFor(3100);  // the centre takes one scroll query in 3 s
  }
  list->GetVerticalScrollBar()->setValue(list->GetVerticalScrollBar()->maximum());
  testing::PumpFor(200);
  stalls.Take("before the outage");
  const double peakBefore = ProcessPeakRssKb() / 1024.0;
  ResetProcessPeakRss();
  int signInsBefore;
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    signInsBefore = g_seen.signIns;
    g_seen.answers = 0;
    g_seen.newestOf.clear();
    g_seen.lastSignIn.reset();
  }
  const auto outage = Clock::now();
  const std::string answer = cloud.Command("OUTAGE ms=4000 new=1");
  if (answer.rfind("OK", 0) != 0) {
    std::fprintf(stderr, "no outage: %s\n", answer.c_str());
    return;
  }
  testing::PumpUntil([&] {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    return g_seen.signIns > signInsBefore;
  }, 60000);
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (g_seen.lastSignIn) round->reconnectMs = Ms(outage + std::chrono::seconds(4), *g_seen.lastSignIn);
  }
  // Every device's newest page again, and what the window does with them.
  WaitForEveryNewestPage(devices);
  testing::PumpFor(5000);
  round->reconnectStall = stalls.Take("through a reconnect with the centre open");
  round->reconnectPeakMb = ProcessPeakRssKb() / 1024.0;
  round->peakMb = std::max(peakBefore, round->reconnectPeakMb);
  if (ui::Control* close = ControlIn(centre, "closebtn")) input.Click(close->GetWidget());
  testing::PumpUntil([&] { return ShownWindow("MsgCenterDialog") == nullptr; }, 10000);
  stalls.Take("closing the message centre");
}

bool RunRound(const std::string& folder, int devices, int ringAt, int reconnectPages, testing::XTestInput& input,
              testing::CloudServerProcess& cloud, ScreenWatch& screen, OutsideStallProbe& outside, Round* round) {
  std::filesystem::create_directories(folder + "/sdk");
  {
    std::ofstream ini(folder + "/opt.ini");
    ini << "language=en\r\nserver_addr=127.0.0.1\r\n";
  }
  g_seen.Reset();
  round->startMb = ProcessRssKb() / 1024.0;
  ResetProcessPeakRss();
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

  StallMeter stalls(outside);
  round->ringAt = ringAt;
  // The popup of a ring pushed during the sign-in, and the ring itself.
  PaintStamp popup;
  popup.Expect("BellCall");
  std::unique_ptr<RingPusher> ring;
  if (ringAt >= 0) ring = std::make_unique<RingPusher>(cloud, ringAt);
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
  dialog->ShowWindow(true, true);
  auto* tree = dialog->FindControl<ui::VirtualTree>("treeScene");
  if (tree == nullptr) return false;
  {
    // The first three rows' place on the screen, inside the tree's border.
    QWidget* viewport = tree->GetViewport();
    const QPoint topLeft = viewport->mapToGlobal(QPoint(4, 4));
    screen.Watch(topLeft.x(), topLeft.y(), std::max(8, viewport->width() - 8),
                 std::min(3 * 24, std::max(8, viewport->height() - 8)));
  }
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
  if (!testing::PumpUntil([&] { return CountRows(*dialog) == devices + 1; }, 60000)) {
    std::fprintf(stderr, "the tree holds %d rows, not %d\n", CountRows(*dialog), devices + 1);
    return false;
  }
  tree->GetViewport()->update();
  testing::PumpUntil([&] { return treePainted.has_value(); }, 10000);
  testing::PumpUntil([&] { return screen.drawn().has_value(); }, 10000);
  {
    std::lock_guard<std::mutex> hold(g_seen.lock);
    if (g_seen.loginAnswer && screen.drawn()) round->treeScreenMs = Ms(*g_seen.loginAnswer, *screen.drawn());
  }
  screen.Stop();
  if (round->treeScreenMs < 0) std::fprintf(stderr, "no rows seen at the tree's place on the screen\n");
  testing::PumpFor(300);
  round->treeStall = stalls.Take("from the login answer to the tree on the screen");

  if (ring) {
    // The ring pushed during the sign-in.
    testing::PumpUntil([&] { return popup.painted().has_value(); }, 30000);
    ring->Join();
    if (popup.painted() && ring->pushed()) {
      round->ringMs = Ms(*ring->pushed(), *popup.painted());
      RefuseRing(input);
    } else {
      std::fprintf(stderr, "no doorbell popup for the ring %d ms after the login answer\n", ringAt);
    }
  } else {
    // A ring a second after the tree, while the newest messages come in.
    testing::PumpFor(1000);
    popup.Expect("BellCall");
    const auto pushed = Clock::now();
    const std::string answer = cloud.Command("PUSH doorbell");
    if (answer.rfind("OK", 0) != 0) {
      std::fprintf(stderr, "the ring was not pushed: %s\n", answer.c_str());
    } else if (testing::PumpUntil([&] { return popup.painted().has_value(); }, 60000)) {
      round->ringMs = Ms(pushed, *popup.painted());
      RefuseRing(input);
    } else {
      std::fprintf(stderr, "no doorbell popup\n");
    }
  }
  ring.reset();
  // Every device's newest messages (the offline ones too: the cloud keeps them).
  WaitForEveryNewestPage(devices);
  testing::PumpFor(500);
  round->signInStall = stalls.Take("signing in");
  MeasureCentre(*dialog, input, stalls, round);
  if (QWidget* centre = ShownWindow("MsgCenterDialog")) {
    if (ui::Control* close = ControlIn(centre, "closebtn")) input.Click(close->GetWidget());
    testing::PumpUntil([&] { return ShownWindow("MsgCenterDialog") == nullptr; }, 10000);
  }
  stalls.Take("closing the message centre");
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
  round->peakMb = ProcessPeakRssKb() / 1024.0;
  if (reconnectPages > 0) MeasureReconnect(*dialog, devices, reconnectPages, input, cloud, stalls, round);
  round->roundStall = stalls.RoundWorst();
  if (!boxes.Texts().empty()) std::fprintf(stderr, "boxes shown: %s\n", boxes.Texts().front().c_str());
  dialog.reset();
  DB::Release();
  return true;
}

// "label  median  max" over the rounds that measured it (-1: not measured),
// with the 95th percentile only from 40 rounds on.
void PrintRow(const char* label, const std::vector<Round>& rounds, double Round::*field, const char* aim) {
  std::vector<double> values;
  for (const Round& r : rounds)
    if (r.*field >= 0) values.push_back(r.*field);
  if (values.empty()) {
    std::printf("  %-46s  not measured\n", label);
    return;
  }
  const Figures f = Summary(values);
  if (values.size() >= 40)
    std::printf("  %-46s %8.1f %7.1f %7.1f  (%zu rounds, p95 %.1f; aim %s)\n", label, f.median, f.min, f.max,
                values.size(), f.p95, aim);
  else
    std::printf("  %-46s %8.1f %7.1f %7.1f  (%zu rounds; aim %s)\n", label, f.median, f.min, f.max, values.size(),
                aim);
}

int Run(int argc, char** argv) {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  setenv("TAVRIN_NO_KEYCHAIN", "1", 1);
  const int rounds = EnvInt("TAVRIN_BENCH_ROUNDS", 10);
  const int devices = EnvInt("TAVRIN_BENCH_DEVICES", 1000);
  const int messages = EnvInt("TAVRIN_BENCH_MESSAGES", 100000);
  const std::string loadAtStart = LoadAverage();
  char folder[] = "/tmp/tavrin-large-account-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);

  const std::string data = dir + "/account.json";
  const std::string make = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_ROOT) + "/peers/large_account.py --devices " +
                           std::to_string(devices) + " --messages " + std::to_string(messages) + " --out " + data;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not write the account\n");
    return 1;
  }
  std::vector<Round> results;
  LoadedCores cores;
  {
    // The cloud stands for a server elsewhere: started before the cores are
    // set, it keeps the machine's others.
    testing::CloudServerProcess cloud;
    std::string error;
    cloud.SetReadyTimeoutMs(600000);  // 100,000 messages take the stand-in a while to check
    if (!cloud.Start(&error, data)) {
      std::fprintf(stderr, "cloud: %s\n", error.c_str());
      return 1;
    }
    setenv("TAVRIN_SERVER_PORT", std::to_string(cloud.port()).c_str(), 1);
    if (!cores.Start(2, 2)) {
      std::fprintf(stderr, "could not keep the bench to two cores\n");
      return 1;
    }
    testing::XvfbServer xvfb;  // on the same two cores, as a desktop's X server shares the user's
    if (!xvfb.Start("1280x1024x24")) {
      std::fprintf(stderr, "no Xvfb\n");
      return 1;
    }
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    TimedApplication app(argc, argv);
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    SetClientLogSink(&ClientLines);
    testing::XTestInput input(xvfb.name());
    if (!input.ok()) {
      std::fprintf(stderr, "no XTest on %s\n", xvfb.name().c_str());
      return 1;
    }
    ScreenWatch screen(xvfb.name());
    OutsideStallProbe outside;
    // The ring's moment of the sign-in, round after round.
    const int ringMoments[] = {0, 150, 300, 600, -1};
    const int reconnectPages = EnvInt("TAVRIN_BENCH_CENTRE_PAGES", 4);
    for (int r = 0; r < rounds; ++r) {
      Round round;
      const std::string roundDir = dir + "/round-" + std::to_string(r);
      const int ringAt = ringMoments[r % std::size(ringMoments)];
      if (!RunRound(roundDir, devices, ringAt, reconnectPages, input, cloud, screen, outside, &round)) return 1;
      results.push_back(round);
      std::filesystem::remove_all(roundDir);  // a round's pictures take some 200 MB
    }
  }
  std::filesystem::remove_all(dir);

  std::vector<double> roundPeak, roundStart;
  int dropped = 0, reached = devices, paged = devices, signIns = 0;
  for (const Round& r : results) {
    roundPeak.push_back(r.peakMb);
    roundStart.push_back(r.startMb);
    dropped += r.dropped;
    signIns = std::max(signIns, r.signIns);
    reached = std::min(reached, r.devicesWithNewest);
    paged = std::min(paged, r.pagedAnswers);
  }
  std::printf("large_account at the window (Xvfb, XTest input), %d devices, %d messages, %d rounds,\n", devices,
              messages, rounds);
  std::printf("  cores %s shared with %d busy processes; load average %s at start, %s at end\n",
              cores.Cpus().c_str(), cores.BusyProcesses(), loadAtStart.c_str(), LoadAverage().c_str());
  std::printf("  (ms)                                             median     min     max\n");
  std::printf("  (a stall: the longer of a 5 ms timer's lateness and a probe posted from another thread)\n");
  PrintRow("login answer to device list in the window (ref)", results, &Round::listMs, "-");
  PrintRow("login answer to the tree on the screen", results, &Round::treeScreenMs, "<= 300");
  PrintRow("login answer to the tree painted (in process)", results, &Round::treeMs, "-");
  PrintRow("longest stall, sign-in to the tree on screen", results, &Round::treeStall, "<= 100");
  PrintRow("ring pushed to the popup painted", results, &Round::ringMs, "<= 300");
  for (int at : {0, 150, 300, 600, -1}) {
    std::vector<Round> some;
    for (const Round& r : results)
      if (r.ringAt == at) some.push_back(r);
    const std::string label = at < 0 ? std::string("  ... pushed a second after the tree")
                                     : "  ... pushed " + std::to_string(at) + " ms after the login answer";
    if (!some.empty()) PrintRow(label.c_str(), some, &Round::ringMs, "<= 300");
  }
  PrintRow("click on Message to the centre painted", results, &Round::centreMs, "-");
  PrintRow("longest stall opening the message centre", results, &Round::centreStall, "<= 100");
  PrintRow("wheel past the end to older rows shown", results, &Round::olderMs, "at once");
  PrintRow("longest stall while older rows come", results, &Round::olderStall, "<= 100");
  PrintRow("longest stall deleting a day", results, &Round::deleteDayStall, "<= 100");
  PrintRow("longest stall making the windows at start", results, &Round::startUpStall, "-");
  PrintRow("longest stall while signing in", results, &Round::signInStall, "<= 100");
  PrintRow("longest stall paging every device's older", results, &Round::pagingStall, "<= 100");
  PrintRow("reconnect: cloud back to the new sign-in", results, &Round::reconnectMs, "-");
  PrintRow("longest stall through a reconnect, centre open", results, &Round::reconnectStall, "<= 100");
  PrintRow("peak memory through the reconnect (MB)", results, &Round::reconnectPeakMb, "<= 150");
  PrintRow("longest stall of the round", results, &Round::roundStall, "<= 100");
  auto median = [&](double Round::*field) {
    std::vector<double> values;
    for (const Round& r : results) values.push_back(r.*field);
    return Summary(values).median;
  };
  const double treeRatio = median(&Round::treeScreenMs) / std::max(1e-9, median(&Round::listMs));
  std::printf("  tree on the screen / device list (ref): %.2f (ratio of medians)\n", treeRatio);
  std::printf("  requests dropped: %d (aim 0); devices with their messages: %d of %d; paged answers: %d of %d\n",
              dropped, reached, devices, paged, devices);
  std::printf("  most sign-ins in a round: %d (aim 1)\n", signIns);
  const Figures m = Summary(roundPeak), h = Summary(roundStart);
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
