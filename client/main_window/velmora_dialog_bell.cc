// The main window's doorbell calls: a ring from the server opens (or
// refreshes) the one BellCall popup; another client's answer closes it.
#include <QWidget>

#include "client/main_window/bell_call.h"
#include "client/common/client_log.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/string_table.h"
#include "ui/window.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdCallAnsweredElsewhere = 344;
constexpr int kDoorbellType = 4;

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }
void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

}  // namespace

void VelmoraDialog::OnDoorBellCall(DoorBellCallerInfo caller) {
  Info("DoorBell call: " + caller.cid + "   is Answered:" + std::to_string(caller.answered));
  if (caller.answered) return;
  RunOnUi([this, caller = std::move(caller)] { HandleDoorBellCall(caller); });
}

void VelmoraDialog::HandleDoorBellCall(const DoorBellCallerInfo& caller) {
  const DeviceInfo* device = devices_.Find(caller.cid);
  if (!device || device->type != kDoorbellType) return;
  if (historyMode_ && history_->HasWindow()) {
    history_->Close(1);
    historyMode_ = false;
  }
  if (centre_->HasWindow()) centre_->Close(1);
  if (QWidget* host = GetHostWidget()) {
    // A popup still counting down stays in front, over the raised window.
    ui::RaiseWithOwnedWindows(host);
    host->activateWindow();
  }
  Info("URL: " + caller.picture);
  bell_->SetCallInfo(device->cid, device->text1, device->type, caller.time, caller.picture, PictureFolder());
  PostMessage(WM_BELL_CALL, ui::WPARAM(new std::string(device->cid)), ui::LPARAM(caller.time),
              ui::DeleteWParam<std::string>);
  PostMessage(WM_DISCONNECT_CAMERA);
  if (btnPlay_) btnPlay_->Selected(false, false);
}

void VelmoraDialog::HandleBellCall(const std::string& cid, int time) {
  if (bell_->IsWindowAlive()) {
    bell_->SetCallTime(time);
    Error("Update call time.");
    bell_->ShowWindow(true, true);  // in front, to be answered
    return;
  }
  if (bell_->Create(this, cid) == 0) {
    Error("doorbell window could not be created");
    return;
  }
  bell_->CenterWindow();
  bell_->ShowWindow(true, true);
}

void VelmoraDialog::OnOtherClientAnswerCall() {
  Info("OnOtherClientAnswerCall");
  RunOnUi([this] {
    bell_->SetAnsweredElsewhere();
    ui::MessageBox(0, ui::LoadString(kIdCallAnsweredElsewhere), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
  });
}

}  // namespace tavrin
