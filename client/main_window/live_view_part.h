// LiveViewPart: the main window's live view. It owns the video, the play
// button and the sound, talk and snapshot toggles with their state, the
// cover showing a device's last frame, the loading animation, roll-play,
// the call the call debounce held back and the stall watchdog. It places and
// ends the window's call and applies the call's events; while the history
// view holds the call, those events go to the history part.
//
// Threads: WatchStall runs on the SDK's thread and only posts; everything
// else runs on the UI thread. Loading, roll-play and the held-back call run
// as the window's timers, whose ticks come back through OnTimer.
#pragma once

#include <functional>
#include <string>

#include "client/main_window/live_view_rules.h"
#include "client/main_window/stall_watch.h"
#include "sdk/include/qzt_api.h"
#include "ui/window_message.h"

namespace tavrin {

namespace ui {
class Button;
class Control;
class Option;
struct Notification;
}  // namespace ui

class DeviceList;
class DeviceTreePart;
class HistoryPart;
class RenderCallIds;
class VideoRenderWidget;
struct ClientSettings;

class LiveViewPart {
 public:
  static constexpr ui::UINT_PTR kLoadingTimerId = 201;
  static constexpr ui::UINT_PTR kRollplayTimerId = 202;
  static constexpr ui::UINT_PTR kDeferredCallTimerId = 203;
  static constexpr unsigned kLoadingFrameMs = 70;
  static constexpr unsigned kDeferredCallPollMs = 100;

  // What the part needs of the window.
  class Host {
   public:
    virtual ~Host() = default;
    // The SDK, null once released.
    virtual QztApi* Sdk() = 0;
    virtual ui::WindowHandle Handle() const = 0;
    // The window's timers; a tick comes back through OnTimer.
    virtual void SetTimer(ui::UINT_PTR id, unsigned ms) = 0;
    virtual void KillTimer(ui::UINT_PTR id) = 0;
    virtual bool HasTimer(ui::UINT_PTR id) const = 0;
    // Posts the ending of the window's call (the window calls Disconnect).
    virtual void PostDisconnect() = 0;
    // Any thread: posts the stalled call's retry (the window calls OnNoMedia).
    virtual void PostNoMedia() = 0;
    // Any thread: runs work on the UI thread later.
    virtual void RunOnUi(std::function<void()> work) = 0;
    // Any thread: whether the server connection is up.
    virtual bool ServerConnected() const = 0;
    // The tree's row is double-clicked, as by the user.
    virtual void OpenRow(int index) = 0;
    virtual void ShowHistoryButton(bool visible) = 0;
    // Boxes with a text of the string table: over `owner`; timed while
    // roll-play is on; timed after setting the user's language; a notice
    // left up over the window, which holds no other window and no step
    // (what comes unasked: a ring may follow it); the snapshot folder that
    // took no picture and the errno of why.
    virtual void Tell(int textId, ui::WindowHandle owner) = 0;
    virtual void RollPlayBox(int textId) = 0;
    virtual void TellTimed(int textId) = 0;
    virtual void Notice(int textId) = 0;
    virtual void PictureNotSaved(const std::string& folder, int error) = 0;
  };

  // What the view works on that the window owns.
  struct Shared {
    ClientSettings& settings;
    DeviceList& devices;
    DeviceTreePart& tree;
    HistoryPart& history;
    RenderCallIds& callIds;
    std::string workingDirectory;  // the snapshot folder's default parent
  };

  // The skin's controls of the view, found again whenever the window's are.
  struct Controls {
    ui::Option* play = nullptr;
    ui::Button* snapshot = nullptr;
    ui::Option* volume = nullptr;  // selected: muted
    ui::Option* talk = nullptr;    // selected: talk off
    ui::Control* cover = nullptr;
    ui::Control* rate = nullptr;
    ui::Control* loading = nullptr;
    VideoRenderWidget* video = nullptr;
  };

  LiveViewPart(Host& host, Shared shared);

  void Attach(const Controls& controls) { controls_ = controls; }
  VideoRenderWidget* video() const { return controls_.video; }
  const std::string& liveCid() const { return liveCid_; }
  // A history call is the current device's.
  void SetLiveCid(const std::string& cid) { liveCid_ = cid; }
  bool rollplaying() const { return isRollplaying_; }

  // ---- The user ----
  // Handles the view's toggles, the play button and the snapshot button.
  void Notify(const ui::Notification& msg);
  void OnTreeDoubleClick();
  void StartCall();
  void StopLiveView();
  // Ends the view as releasing Play does, whatever ends it (Play, a ring):
  // roll-play stops, the call ends with its last frame kept as the cover,
  // and the controls read as with nothing playing: Play released, the media
  // toggles off and disabled, the rate hidden.
  void EndLiveView();
  void OpenDeviceByCid(const std::string& cid);
  void SelectDeviceByCid(const std::string& cid);
  // Roll-play on: the timer starts unless it runs.
  void StartRollplay();
  void StopRollplay() { isRollplaying_ = false; }
  // A running roll-play takes the new pace from its next step.
  void RestartRollplayTimer();
  // The window is restored from its minimised state.
  void OnRestore();

  // ---- The call's events (UI thread) ----
  void OnRecvDisconnect(const std::string& peerAndCause);
  void OnFirstPicture();
  void OnTransportReady();
  void OnTransportFailed(const std::string& peerAndCode);
  void OnNoMedia();
  void OnTimer(ui::UINT_PTR id);
  void ShowRate(int rate, int64_t bytes);
  // SDK thread: the stall watchdog of the RTCP reports.
  void WatchStall(int64_t receivedBytes);

  // ---- The window's steps ----
  // Ends the window's call, keeping its last frame as the device's cover.
  void Disconnect();
  // Writes a PNG of the device's last decoded frame; true on success. A
  // failed write is logged, and for the user's own snapshot (withTime) shown.
  bool TakeSnapShot(const std::string& cid, bool withTime);
  void ShowLastFrame(const std::string& cid);
  void EnableMediaButtons(bool enable);
  void StopLoading();
  void ShowVideo(bool show);
  void SetPlayEnabled(bool enabled);
  void SetPlayVisible(bool visible);
  // The play button shows off without ending a view.
  void ReleasePlay();
  void DisableToggles();
  // No device is online: play, sound and snapshot are off.
  void NothingToPlay();
  void ShowCover();
  void RevealCover();
  void HideRate();
  // Signed out: the view ends and its controls read as at start.
  void SignedOut();
  // The live view comes back after the next device list.
  void ResumeAfterNextList() { resumeLiveCid_ = liveCid_; }
  void ResumeLiveView();

 private:
  void CallDevice(const DeviceInfo& device);
  void PlaceDeferredCall();
  void StartLoadingAnimation();
  void StartRollplayTimer();
  void NextRollplay();
  void HandleAudioOption(bool volume);
  void HandlePlaySelect();
  void ApplyStartSound(const DeviceInfo& device);
  // The speaker of a live view, once both its first picture and its
  // transport are there (they come in either order).
  void ApplyLiveSpeaker();
  void EndShownCall();

  Host& host_;
  const Shared shared_;
  Controls controls_;
  std::string liveCid_;
  bool talkSpeaker_ = false;  // the speaker state remembered while talk is on
  Debounce startDebounce_{1000};
  Debounce callDebounce_{1500};
  bool skipPlaySelect_ = false;
  bool speakerOn_ = false;
  bool liveTransportReady_ = false;  // of the current live view
  bool liveFirstPicture_ = false;
  bool isRollplaying_ = false;
  bool rollplayStarted_ = false;
  int loadingFrame_ = 0;
  std::string resumeLiveCid_;    // a view to reopen after the next device list
  std::string deferredCallCid_;  // a call the call debounce held back
  StallWatch stall_;             // fed on the SDK's thread
  std::string partsCleanedIn_;   // the snapshot folder already rid of cut pictures
};

}  // namespace tavrin
