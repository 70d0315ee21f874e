// DoorbellPart: the main window's doorbell. A ring from the server, not yet
// answered, for a listed doorbell fills the one BellCall popup and has the
// window make way for it; the popup itself opens from the window's posted
// message (after the live view it replaces has ended); another client's
// answer closes it at its next tick and is told to the user. The SDK-thread
// entries only copy and post; everything else runs on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sdk/include/device_records.h"
#include "sdk/include/message_records.h"

namespace tavrin {

namespace ui {
class Window;
}

class BellCall;

class DoorbellPart {
 public:
  // What the part needs of the window.
  struct Port {
    // Any thread: runs work on the UI thread later.
    std::function<void(std::function<void()>)> runOnUi;
    // UI thread from here on: the listed device of cid, or null.
    std::function<const DeviceInfo*(const std::string& cid)> findDevice;
    // Leaves the history view and the message centre and raises the window.
    std::function<void()> makeWayForRing;
    // Where the visitor's picture goes.
    std::function<std::string()> pictureFolder;
    // The ring is taken: the window ends its live view and posts the
    // popup's opening (ShowPopup) behind it.
    std::function<void(const std::string& cid, int time)> ringTaken;
    // Shows the user a text of the string table, left up as a notice: the
    // next ring's popup must take a click while nobody answered it.
    std::function<void(int textId)> tell;
  };

  // `openDevice`: the popup's Accept, opening the cid's live view.
  DoorbellPart(Port port, ui::Window& owner, std::function<void(const std::string&)> openDevice);
  ~DoorbellPart();

  // SDK thread.
  void OnRing(DoorBellCallerInfo caller);
  void OnAnsweredElsewhere();
  // UI thread: opens the popup, or brings a shown one to the front with
  // the ring's time.
  void ShowPopup(const std::string& cid, int time);
  BellCall* popup() const { return popup_.get(); }

 private:
  void HandleRing(const DoorBellCallerInfo& caller);

  const Port port_;
  ui::Window& owner_;
  std::unique_ptr<BellCall> popup_;
};

}  // namespace tavrin
