// DoorbellPart: from a ring on the SDK's thread to the popup on the UI thread.
#include "client/main_window/doorbell_part.h"

#include <utility>

#include "client/common/client_log.h"
#include "client/main_window/bell_call.h"
#include "client/main_window/main_window_text_ids.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// Value of DeviceInfo::type for a doorbell; rings from devices of any other type are dropped in
// HandleRing.
constexpr int kDoorbellType = 4;


}  // namespace

// One popup is made here and reused for every ring; openDevice becomes its Accept.
DoorbellPart::DoorbellPart(Port port, ui::Window& owner, std::function<void(const std::string&)> openDevice)
    : port_(std::move(port)), owner_(owner), popup_(std::make_unique<BellCall>(std::move(openDevice))) {}

DoorbellPart::~DoorbellPart() = default;

// Takes caller by value so it can be moved into the posted work. Every ring is logged before
// answered rings are dropped.
void DoorbellPart::OnRing(DoorBellCallerInfo caller) {
  LogInfo("DoorBell call: " + caller.cid + "   is Answered:" + std::to_string(caller.answered));
  if (caller.answered) return;
  // The work captures this, so the part must outlive anything still queued.
  port_.runOnUi([this, caller = std::move(caller)] { HandleRing(caller); });
}

// Order: make way, fill the popup, then ringTaken, which posts ShowPopup. The popup is never
// opened here.
void DoorbellPart::HandleRing(const DoorBellCallerInfo& caller) {
  const DeviceInfo* device = port_.findDevice(caller.cid);
  if (!device || device->type != kDoorbellType) return;
  port_.makeWayForRing();
  LogInfo("URL: " + caller.picture);
  popup_->SetCallInfo(device->cid, device->text1, device->type, caller.time, caller.picture, port_.pictureFolder());
  port_.ringTaken(device->cid, caller.time);
}

// A popup already shown only gets the new time and comes to the front. When Create returns 0 the
// failure is logged and nothing is shown.
void DoorbellPart::ShowPopup(const std::string& cid, int time) {
  if (popup_->IsWindowAlive()) {
    popup_->SetCallTime(time);
    LogError("Update call time.");
    popup_->ShowWindow(true, true);  // in front, to be answered
    return;
  }
  if (popup_->Create(&owner_, cid) == 0) {
    LogError("doorbell window could not be created");
    return;
  }
  popup_->CenterWindow();
  popup_->ShowWindow(true, true);
}

// The popup is marked and the user is told on the UI thread, not on the SDK thread that calls
// this.
void DoorbellPart::OnAnsweredElsewhere() {
  LogInfo("OnOtherClientAnswerCall");
  port_.runOnUi([this] {
    popup_->SetAnsweredElsewhere();
    port_.tell(kIdCallAnsweredElsewhere);
  });
}

}  // namespace tavrin
