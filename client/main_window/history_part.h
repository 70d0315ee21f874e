// HistoryPart: the main window's history view. It owns the history window
// (or the stand-in a test gives) and the mode that says the window's call is
// a history call, and applies to that window the SDK's history answers (the
// video list, the errors) and the events of a history call. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/later_windows.h"
#include "sdk/include/qzt_api.h"

namespace tavrin {

class HistoryPart {
 public:
  // What the part needs of the window.
  struct Port {
    // Shows a text of the string table in a box over `owner`.
    std::function<void(int textId, ui::WindowHandle owner)> tell;
    // Sets the user's language before texts are loaded.
    std::function<void()> applyLanguage;
    // The os code of the window's current device, -1 for none.
    std::function<int()> currentOs;
    // A list came: roll-play stops and a live view ends (its next step would
    // end the history call for a live one).
    std::function<void()> endLiveView;
    // Posts the ending of the window's call.
    std::function<void()> disconnectLater;
  };

  HistoryPart(Port port, std::unique_ptr<HistoryWindowApi> window);

  HistoryWindowApi& window() { return *window_; }
  bool mode() const { return mode_; }
  void SetMode(bool on) { mode_ = on; }
  // One-shot: the next history list keeps its position.
  void SetKeepPosition() { keepPosition_ = true; }
  // Closes a shown window after a box telling why.
  void CloseWithBox(int textId);
  // A ring leaves the history view.
  void LeaveForRing();

  // ---- The SDK's history answers ----
  void OnList(const std::vector<VideoSegment>& segments);
  void OnError(const HistoryError& error);

  // ---- A history call's events ----
  void OnCallEnded(const std::string& peer);
  void OnFirstPicture(QztApi* sdk);
  // The transport is up: the picture is drawn in the window.
  void StartPlaying(QztApi& sdk, int callId);
  void OnCallFailed(const std::string& coverImage);
  // The device's play time moves the timeline.
  void OnPlayTime(int64_t time);

 private:
  // The call's picture stops; false when there is no window.
  bool StopShowing();
  // The requested time's day is chosen, then the jump inside it.
  void PostRequestedTime(int64_t requested);

  const Port port_;
  std::unique_ptr<HistoryWindowApi> window_;
  bool mode_ = false;
  bool keepPosition_ = false;
};

}  // namespace tavrin
