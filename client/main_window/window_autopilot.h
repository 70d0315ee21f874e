// WindowAutopilot: two environment switches that let the demo (and anyone
// scripting the program) drive the main window after start-up. Unset, the
// program behaves as shipped.
//   TAVRIN_DEMO_OPEN=<cid>   once signed in and the device is online in the
//                            tree, opens its live view through the tree's
//                            own double-click path
//   TAVRIN_SCREENSHOT=<path> once the tree is filled (and, with
//                            TAVRIN_DEMO_OPEN, a live picture has arrived)
//                            saves a PNG of the main window there, prints
//                            "screenshot: <path>" and closes the program
// Each step is logged and printed on standard output. When a step does not
// come within kGiveUpMs the autopilot says so and, with TAVRIN_SCREENSHOT,
// still saves what the window shows and closes the program (a demo never
// hangs on a missing device).
#pragma once

#include <QTimer>

#include <memory>
#include <string>

namespace tavrin {

class VelmoraDialog;

class WindowAutopilot {
 public:
  static constexpr int kPollMs = 100;
  static constexpr int kGiveUpMs = 60000;

  struct Plan {
    std::string openCid;         // empty: open nothing
    std::string screenshotPath;  // empty: no screenshot, the program keeps running
  };

  // The plan from TAVRIN_DEMO_OPEN and TAVRIN_SCREENSHOT; null when neither
  // is set. Starts polling at once, so it also sees the sign-in window.
  static std::unique_ptr<WindowAutopilot> FromEnvironment(VelmoraDialog& dialog);

  // UI thread; dialog outlives this object.
  WindowAutopilot(VelmoraDialog& dialog, Plan plan, int giveUpMs = kGiveUpMs);

  enum class Stage { kWaitTree, kWaitPicture, kSettle, kDone };
  Stage stage() const { return stage_; }

 private:
  void Poll();
  bool TreeReady() const;
  void Capture();
  void Finish();
  void Say(const std::string& text);

  VelmoraDialog& dialog_;
  Plan plan_;
  int giveUpMs_;
  int elapsedMs_ = 0;
  int settleTicks_ = 0;
  Stage stage_ = Stage::kWaitTree;
  QTimer timer_;
};

}  // namespace tavrin
