/*
 * Shows the running version beside the one the server announced and, when a download URL is set,
 * lets the user hand it to the desktop's browser. Run makes the window and stores the version and
 * URL before Create, so InitWindow can fill the texts and pick the buttons: Update now and Later
 * with a URL, only OK without one. Notify turns button clicks into close results (1 for Update now
 * or OK, 2 for Later). Return is sent as a click on whichever default button is visible. The
 * window deletes itself in OnFinalMessage, so nothing may touch it after ShowModal returns or
 * Close runs.
 */
#include "client/menu/upgrade_dialog.h"

#include "base/http_url.h"
#include "client/common/client_log.h"
#include "client/settings/client_settings.h"
#include "client/common/desktop_services.h"
#include "ui/control.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {

// A name the skin lacks is skipped, so a missing control leaves nothing changed instead of
// dereferencing null.
void UpgradeDialog::SetText(const char* name, const std::string& text) {
  if (ui::Control* control = FindControl(name)) control->SetText(text);
}

int UpgradeDialog::Run(ui::Window* owner, const std::string& newVersion, const std::string& url) {
  auto* dialog = new UpgradeDialog;
  dialog->SetNewVersion(newVersion);
  dialog->SetUrl(url);
  // A zero handle means no window was made, so the object is deleted here and -1 tells the caller
  // nothing was shown.
  if (dialog->Create(owner, ui::LoadString(356)) == 0) {
    delete dialog;
    return -1;
  }
  dialog->CenterWindow();
  return dialog->ShowModal();  // the dialog is gone when this returns
}

void UpgradeDialog::InitWindow() {
  // The buttons are looked up once and kept so Notify can match a click's sender by pointer; any
  // of them may be null if the skin lacks it.
  btnUpgrade_ = FindControl("btnUpgrade");
  btnCancel_ = FindControl("btnCancel");
  btnOK_ = FindControl("btnOK");
  SetText("caption", ui::LoadString(169));
  SetText("txtCurrent", ui::LoadString(351));
  SetText("txtCurrV", kAppVersion);
  SetText("txtNew", ui::LoadString(352));
  SetText("btnUpgrade", ui::LoadString(353));
  SetText("btnCancel", ui::LoadString(354));
  SetText("btnOK", ui::LoadString(355));
  // An empty URL means no newer version is offered: the window then shows the running version as
  // the newest, hides Update now and Later, and shows only OK.
  if (!url_.empty()) {
    SetText("txtNewV", newVersion_);
    SetText("newVersion", ui::LoadString(110));
    if (btnOK_) btnOK_->SetVisible(false);
  } else {
    if (btnUpgrade_) btnUpgrade_->SetVisible(false);
    if (btnCancel_) btnCancel_->SetVisible(false);
    if (btnOK_) btnOK_->SetVisible(true);
    SetText("txtNewV", kAppVersion);
    SetText("newVersion", ui::LoadString(357));
  }
}

void UpgradeDialog::Notify(ui::Notification& msg) {
  // Only clicks that have a sender are handled here; every other notification, and clicks from
  // other controls, fall through to the base window.
  if (msg.type == "click" && msg.sender) {
    if (msg.sender == btnUpgrade_) {
      // Only an http or https address is opened; any other non-empty URL is logged and not opened,
      // and every path closes with 1.
      if (rtc::IsHttpUrl(url_)) {
        if (!GetDesktopServices().OpenUrl(url_)) {
          ClientLog(ClientLogSeverity::kError, __FILE__, "upgrade: the browser did not take " + url_);
          // The program closing under the box deletes this window (OnFinalMessage).
          const std::shared_ptr<const bool> alive = LifeToken();
          // The box is owned by this window's handle and titled with string 169, the same text as
          // the caption.
          ui::MessageBox(GetHWND(), NoPageOpenerText(kNoDownloadPageOpenerTextId, url_), ui::LoadString(169),
                         ui::MB_OK);
          // The token taken before the box reads false once the window is gone, so the handler
          // returns without touching members or calling Close on a deleted object.
          if (!*alive) return;
        }
      } else if (!url_.empty()) {
        ClientLog(ClientLogSeverity::kWarning, __FILE__, "upgrade: not a web address, not opened: " + url_);
      }
      Close(1);
      return;
    }
    if (msg.sender == btnCancel_) {
      // 2 is the Later result, distinct from the 1 of Update now and OK, so callers can tell a
      // dismissal apart.
      Close(2);
      return;
    }
    if (msg.sender == btnOK_) {
      Close(1);
      return;
    }
  }
  ui::Window::Notify(msg);
}

bool UpgradeDialog::ResponseDefaultKeyEvent(ui::WPARAM key) {
  if (key != ui::VK_RETURN) return ui::Window::ResponseDefaultKeyEvent(key);
  // Update now is chosen while it shows, else OK; with a URL OK is hidden and Update now shows,
  // without one the reverse. If the chosen button is null, hidden or disabled, false leaves the
  // key unhandled.
  ui::Control* button = btnUpgrade_ && btnUpgrade_->IsVisible() ? btnUpgrade_ : btnOK_;
  if (!button || !button->IsVisible() || !button->IsEnabled()) return false;
  // Sending a click reuses Notify, so Return opens the URL and closes exactly as a mouse click
  // would.
  SendNotify(button, "click");
  return true;
}

}  // namespace tavrin
