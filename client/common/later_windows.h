// The main window's view of the history window and the message centre,
// which come later: every step the main window takes on them goes through
// these interfaces. The null implementations stand for "no such window".
// All calls are made on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/include/message_records.h"
#include "ui/window_message.h"

namespace tavrin {

class RenderTarget;

class HistoryWindowApi {
 public:
  virtual ~HistoryWindowApi() = default;
  virtual bool HasWindow() const = 0;  // its window exists
  virtual bool IsVisible() const = 0;
  virtual bool IsPlaying() const = 0;
  virtual ui::WindowHandle GetHWND() const = 0;
  // The main window closes it (a ring, a sign-out, the device gone): the
  // close asks the user nothing.
  virtual void Close(int result) = 0;
  // Shows the device's last frame as the cover of its video.
  virtual void ShowCover(const std::string& cid) = 0;
  virtual void SelectPlay() = 0;

  // The steps of opening, filling and following the window; a missing
  // window ignores them.
  // Opens the window over `parent` for the selected device; `requestedTime`
  // (Unix seconds, 0 none) with `cid` when opened at a message's time.
  virtual void Open(ui::WindowHandle, unsigned /*langId*/, int64_t /*requestedTime*/,
                    const std::string& /*cid*/) {}
  // A video list arrived: the list is emptied, the waiting stops.
  virtual void BeginVideoList() {}
  virtual void HideState() {}
  virtual void AddVideoSegment(int64_t /*unixStart*/, int /*durationSeconds*/) {}
  virtual void UpdateTimeline(bool /*keepDate*/) {}
  virtual void ResetDownloadStates() {}
  // btnPlay and btnDate, and the download buttons when `lanDownloads`.
  virtual void ShowListButtons(bool /*lanDownloads*/) {}
  // The requested play time once (0 when none).
  virtual int64_t RequestedTime() const { return 0; }
  virtual void SetPlayTime(int64_t) {}
  virtual void SetPlayState(bool) {}
  virtual void StopLoading() {}
  virtual void ClearPlaying() {}
  virtual void ShowVideo(bool /*show*/) {}
  virtual void SetCoverImage(const std::string& /*image*/) {}
  // Where the history call's picture is drawn; null when there is none.
  virtual RenderTarget* VideoTarget() const { return nullptr; }
};

class MessageCentreApi {
 public:
  virtual ~MessageCentreApi() = default;
  virtual bool HasWindow() const = 0;
  virtual void Close(int result) = 0;
  // Creates and shows the window (the "btnMsg" click); false when none.
  virtual bool Open() { return false; }
  // WM_MSG_UPDATE: 0 system, 1 camera, 2 doorbell.
  virtual void PostMsgUpdate(int kind) = 0;
  // Forwards WM_ALARM_PICTURES.
  virtual void PostAlarmPictures() = 0;
  // Reads and clears the centre's request for a reload once the answers to
  // its query are stored.
  virtual bool TakeRefreshRequest() { return false; }
  // The server's answer to a message deletion; the main window deletes the
  // rows itself.
  virtual void OnDeletedMsgs(DelMsgInfo) {}
  // The rows of `cid` just stored (window's thread): those among the rows
  // shown join the lists in their place.
  virtual void MergeStored(const std::string&, const std::vector<PushMessage>&) {}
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
