// The main window's side of the doorbell: making way for a ring and ending
// the live view it replaces.
#include <QWidget>

#include "client/common/window_messages.h"
#include "client/main_window/doorbell_part.h"
#include "client/main_window/history_part.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/messages.h"

namespace tavrin {

std::unique_ptr<DoorbellPart> VelmoraDialog::MakeDoorbell() {
  DoorbellPart::Port port;
  port.runOnUi = [this](std::function<void()> work) { RunOnUi(std::move(work)); };
  port.findDevice = [this](const std::string& cid) { return devices_.Find(cid); };
  port.makeWayForRing = [this] {
    history_->LeaveForRing();
    if (messages_->centre().HasWindow()) messages_->centre().Close(1);
    if (QWidget* host = GetHostWidget()) {
      // A popup still counting down stays in front, over the raised window.
      ui::RaiseWithOwnedWindows(host);
      host->activateWindow();
    }
  };
  port.pictureFolder = [this] { return PictureFolder(); };
  port.ringTaken = [this](const std::string& cid, int time) {
    PostMessage(WM_BELL_CALL, ui::WPARAM(new std::string(cid)), ui::LPARAM(time), ui::DeleteWParam<std::string>);
    // The view ends as Play's release ends it, once the popup is up: its
    // last frame is saved first, which the popup need not wait for.
    RunOnUi([this] { live_->EndLiveView(); });
  };
  port.tell = [this](int textId) { Notice(textId); };
  return std::make_unique<DoorbellPart>(std::move(port), *this,
                                        [this](const std::string& cid) { OpenDeviceByCid(cid); });
}

void VelmoraDialog::OnDoorBellCall(DoorBellCallerInfo caller) { doorbell_->OnRing(std::move(caller)); }

void VelmoraDialog::OnOtherClientAnswerCall() { doorbell_->OnAnsweredElsewhere(); }

}  // namespace tavrin
