/*
 * Popup menu for the range selector, placed at x_, y_. Its two items take their labels from the
 * string table. A click on either one posts WM_SLIDER_KEEP or WM_SLIDER_CANCEL to the owner, and
 * then the menu closes itself with Close(1).
 */
#include "client/history/history_slider_menu.h"

#include "client/history/history_messages.h"
#include "ui/control.h"
#include "ui/messages.h"
#include "ui/notification.h"
#include "ui/string_table.h"

namespace tavrin {

namespace {
constexpr int kIdSave = 244;
constexpr int kIdCancel = 219;
}  // namespace

void HistorySliderMenu::InitWindow() {
  MoveWindow(x_, y_, true);
  if (ui::Control* keep = FindControl("menuKeep")) keep->SetText(ui::LoadString(kIdSave));
  if (ui::Control* cancel = FindControl("menuCancel")) cancel->SetText(ui::LoadString(kIdCancel));
}

void HistorySliderMenu::Notify(ui::Notification& msg) {
  // Both notification kinds count as a choice. Any other notification, or a sender other than the
  // two items, goes on to the popup base class.
  if ((msg.type == "itemclick" || msg.type == "click") && msg.sender) {
    const std::string name = msg.sender->GetName();
    if (name == "menuKeep" || name == "menuCancel") {
      ui::PostMessage(owner_, name == "menuKeep" ? WM_SLIDER_KEEP : WM_SLIDER_CANCEL, 0, 0);
      Close(1);
      return;
    }
  }
  ui::PopupWindow::Notify(msg);
}

}  // namespace tavrin
