/*
 * Opens the export list's row menu at a screen point. A click on its one item posts
 * WM_START_EXPORT to the owner, and any item click closes the menu.
 */
#include "client/sdcard/output_menu.h"

#include "client/common/window_messages.h"
#include "ui/control.h"
#include "ui/string_table.h"

namespace tavrin {

OutputMenu* OutputMenu::Init(ui::Window* owner, int x, int y) {
  if (!owner) return nullptr;
  auto* menu = new OutputMenu(owner);
  // A menu whose window cannot be created is deleted here, so the caller gets nullptr and owns
  // nothing.
  if (menu->Create(owner, "OutputMenu") == 0) {
    delete menu;
    return nullptr;
  }
  menu->ShowAt(x, y);
  return menu;
}

void OutputMenu::InitWindow() {
  SetRoundCorner(3, 3);
  if (ui::Control* item = FindControl("menuOutput")) item->SetText(ui::LoadString(210));
}

void OutputMenu::Notify(ui::Notification& msg) {
  if (msg.type == "itemclick" || (msg.type == "click" && msg.sender)) {
    // The owner is only posted to, never waited on, so the menu can close at once.
    if (msg.sender && msg.sender->GetName() == "menuOutput" && owner_) owner_->PostMessage(WM_START_EXPORT, 0, 0);
    Close(1);
    return;
  }
  ui::PopupWindow::Notify(msg);
}

}  // namespace tavrin
