// The main window's side of the message centre: the device actions a
// message opens, the centre's view of this window, and opening the centre.
#include "client/main_window/velmora_dialog_centre.h"

#include <functional>
#include <string>
#include <utility>

#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/main_window/history_part.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/messages/msg_center_dialog.h"
#include "client/messages/msg_center_owner.h"
#include "client/main_window/velmora_dialog.h"

namespace tavrin {
namespace {


// Gates each device action on Known(), so an empty or unlisted cid returns false and leaves the
// dialog untouched; only a listed cid reaches the dialog's own select or open.
class VelmoraCentreActions : public CentreDeviceActions {
 public:
  explicit VelmoraCentreActions(VelmoraDialog& dialog) : dialog_(dialog) {}
  bool SelectDeviceByCid(const std::string& cid) override {
    if (!Known(cid)) return false;
    dialog_.SelectDeviceByCid(cid);
    return true;
  }
  bool OpenDeviceByCid(const std::string& cid) override {
    if (!Known(cid)) return false;
    dialog_.OpenDeviceByCid(cid);
    return true;
  }
  void StopRollplay() override { dialog_.StopRollplay(); }
  void StopLiveView() override { dialog_.StopLiveView(); }

 private:
  // A cid counts as listed only when it is non-empty and the device list's type lookup returns 0;
  // nullptr is passed because only that result is used. An empty cid skips the lookup, and "999"
  // fails it, so both are logged and refused.
  bool Known(const std::string& cid) const {
    if (!cid.empty() && dialog_.devices().GetType(cid, nullptr) == 0) return true;
    LogInfo("centre: device " + cid + " is not in the list");
    return false;
  }
  VelmoraDialog& dialog_;
};

// The message centre's view of this window, through its public side and
// what the window hands it.
class VelmoraCentreOwner : public MsgCenterOwner {
 public:
  // Callbacks from MakeMessageCentre that reach the window's own parts; each is called anew every
  // time, so Sdk() returns whatever SDK the window holds at that moment.
  struct Hooks {
    std::function<QztApi*()> sdk;
    std::function<void()> askSummaries;
    // The history window keeps its place when the centre opens it.
    std::function<void()> keepHistoryPosition;
  };
  // actions_ wraps the same dialog, and DeviceActions() returns a reference to it, so the actions
  // live exactly as long as this owner.
  VelmoraCentreOwner(VelmoraDialog& dialog, Hooks hooks) : dialog_(dialog), hooks_(std::move(hooks)), actions_(dialog) {}
  std::string UserName() const override { return dialog_.settings().user; }
  bool IsServerConnected() const override { return dialog_.serverConnected(); }
  void SetKeepHistoryPosition() override { hooks_.keepHistoryPosition(); }
  std::vector<std::string> GetDeviceCids() const override { return dialog_.devices().Cids(); }
  // True only when the list's lookup returns 0; the status is filled by that lookup.
  bool GetDeviceStatus(const std::string& cid, DeviceStatus* status) const override {
    return dialog_.devices().GetStatus(cid, status) == 0;
  }
  // Both a failed lookup and a type left unset give -1, since type starts at -1 and is returned
  // only when the lookup returns 0.
  int GetDeviceType(const std::string& cid) const override {
    int type = -1;
    return dialog_.devices().GetType(cid, &type) == 0 ? type : -1;
  }
  unsigned GetLanguageId() const override { return dialog_.langId(); }
  CentreDeviceActions& DeviceActions() override { return actions_; }
  QztApi* Sdk() override { return hooks_.sdk(); }
  void AskSummaries() override { hooks_.askSummaries(); }
  MessageRequestLedger* MessageLedger() override { return &dialog_.messageLedger(); }
  MessageWork* Work() override { return dialog_.messageWork(); }
  ui::Window* ParentWindow() override { return &dialog_; }
  // Sends synchronously and returns the window's result; PostToMain below queues instead and hands
  // the release function along with the message.
  ui::LRESULT SendToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) override {
    return dialog_.SendMessage(msg, wParam, lParam);
  }
  void PostToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, ui::PayloadRelease release) override {
    dialog_.PostMessage(msg, wParam, lParam, release);
  }

 private:
  VelmoraDialog& dialog_;
  const Hooks hooks_;
  VelmoraCentreActions actions_;
};

// The centre with the owner it borrows, both living as long as the main window.
class OwnedMsgCenter : public MsgCenterDialog {
 public:
  // The base is built first, from owner.get() while owner still holds the pointer; only afterwards
  // is owner moved into owner_, which keeps it alive as long as the centre.
  OwnedMsgCenter(std::unique_ptr<VelmoraCentreOwner> owner, std::string picturePath)
      : MsgCenterDialog(owner.get(), DB::GetInstance(), std::move(picturePath)), owner_(std::move(owner)) {}

 private:
  std::unique_ptr<VelmoraCentreOwner> owner_;
};

}  // namespace

// Builds actions over the dialog that stand alone, tied to no owner or centre.
std::unique_ptr<CentreDeviceActions> MakeCentreDeviceActions(VelmoraDialog& dialog) {
  return std::make_unique<VelmoraCentreActions>(dialog);
}

// centreMade_ is set first; the lambdas capture this, so they read sdk_, messages_ and history_
// when called, not now. messages_ takes ownership of the centre and, through it, of the owner.
void VelmoraDialog::MakeMessageCentre() {
  centreMade_ = true;
  VelmoraCentreOwner::Hooks hooks;
  hooks.sdk = [this] { return sdk_.get(); };
  hooks.askSummaries = [this] { messages_->AskSummaries(); };
  hooks.keepHistoryPosition = [this] { history_->SetKeepPosition(); };
  messages_->SetCentre(std::make_unique<OwnedMsgCenter>(std::make_unique<VelmoraCentreOwner>(*this, std::move(hooks)),
                                                        settings_.picPath));
}

// Nothing happens when the centre already has a window or Open() fails; the cover is shown only
// after a fresh, successful open.
void VelmoraDialog::OpenMessageCentre() {
  MessageCentreApi& centre = messages_->centre();
  if (centre.HasWindow()) return;
  if (!centre.Open()) return;
  if (auto* cover = FindControl("cover")) cover->SetVisible(true);
}

}  // namespace tavrin
