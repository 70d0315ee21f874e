// What the message centre asks of the main window: the signed-in account,
// the device list, the server connection, the SDK, and the way to reach the
// main window's own messages. The main window implements it; tests give a
// recording fake. UI thread only, except where noted.
#pragma once

#include <string>
#include <vector>

#include "sdk/include/device_records.h"
#include "ui/window_message.h"

namespace tavrin {

class CentreDeviceActions;
class MessageRequestLedger;
class MessageWork;
class QztApi;

namespace ui {
class Window;
}

class MsgCenterOwner {
 public:
  virtual ~MsgCenterOwner() = default;
  virtual std::string UserName() const = 0;
  virtual bool IsServerConnected() const = 0;
  // The history list that follows keeps its position at the asked time.
  virtual void SetKeepHistoryPosition() = 0;
  virtual std::vector<std::string> GetDeviceCids() const = 0;
  // False when the device is not in the list.
  virtual bool GetDeviceStatus(const std::string& cid, DeviceStatus* status) const = 0;
  // The device's type code, -1 when it is not in the list.
  virtual int GetDeviceType(const std::string& cid) const = 0;
  virtual unsigned GetLanguageId() const = 0;
  virtual CentreDeviceActions& DeviceActions() = 0;
  // Null while there is no SDK.
  virtual QztApi* Sdk() = 0;
  // Asks the server for the message summaries (no request when one is out
  // already; the main window's requests follow their answers).
  virtual void AskSummaries() = 0;
  // The message pages out, which deletions are recorded in; null when none
  // are tracked.
  virtual MessageRequestLedger* MessageLedger() { return nullptr; }
  // Where the centre's writes and background requests run; null: on the
  // window's own thread (a centre without a main window).
  virtual MessageWork* Work() { return nullptr; }
  // The parent of the centre's window; may be null.
  virtual ui::Window* ParentWindow() = 0;
  // The main window's own messages (WM_QUERY_MSGS is sent, the rest posted;
  // a posted payload is owned by the receiver, freed by `release` when the
  // message is dropped).
  virtual ui::LRESULT SendToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) = 0;
  virtual void PostToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                          ui::PayloadRelease release = nullptr) = 0;
};

}  // namespace tavrin
