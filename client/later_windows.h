// The main window's view of the history window and the message centre,
// which come later: every step the main window takes on them goes through
// these interfaces. The null implementations stand for "no such window".
// All calls are made on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/include/message_records.h"
#include "sdk/include/render_target.h"
#include "ui/window_message.h"

namespace tavrin {

class HistoryWindowApi {
 public:
  virtual ~HistoryWindowApi() = default;
  virtual bool HasWindow() const = 0;  // its window exists
  virtual bool IsVisible() const = 0;
  virtual bool IsPlaying() const = 0;
  virtual ui::WindowHandle GetHWND() const = 0;
  virtual void Close(int result) = 0;
  // Shows the device's last frame as the cover of its video.
  virtual void ShowCover(const std::string& cid) = 0;
  virtual void SelectPlay() = 0;
  // The call's video steps; by default the window has none of them.
  virtual void SetPlayState(bool /*playing*/) {}
  virtual void StopLoading() {}
  virtual void ShowVideo(bool /*show*/) {}
  virtual void SetCoverImage(const std::string& /*image*/) {}
  virtual RenderHandle VideoTarget() const { return nullptr; }
};

class MessageCentreApi {
 public:
  virtual ~MessageCentreApi() = default;
  virtual bool HasWindow() const = 0;
  virtual void Close(int result) = 0;
  // WM_MSG_UPDATE: 0 system, 1 camera, 2 doorbell.
  virtual void PostMsgUpdate(int kind) = 0;
  // Forwards WM_ALARM_PICTURES.
  virtual void PostAlarmPictures() = 0;
  // A deletion the server confirmed; the centre keeps nothing of it.
  virtual void OnDeletedMsgs(const DelMsgInfo& /*info*/) {}
  // True once when the centre asked for a refresh since the last call.
  virtual bool TakeRefreshRequest() { return false; }
};

class NullHistoryWindow : public HistoryWindowApi {
 public:
  bool HasWindow() const override { return false; }
  bool IsVisible() const override { return false; }
  bool IsPlaying() const override { return false; }
  ui::WindowHandle GetHWND() const override { return 0; }
  void Close(int) override {}
  void ShowCover(const std::string&) override {}
  void SelectPlay() override {}
};

class NullMessageCentre : public MessageCentreApi {
 public:
  bool HasWindow() const override { return false; }
  void Close(int) override {}
  void PostMsgUpdate(int) override {}
  void PostAlarmPictures() override {}
};

}  // namespace tavrin
