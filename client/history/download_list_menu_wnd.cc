/*
 * Builds the row menu over its owner control's window and labels its two items from the string
 * table. A click on an item closes the menu and sends the matching notification to the owner's
 * window, with the owner as sender. Any other notification goes to the popup base.
 */
#include "client/history/download_list_menu_wnd.h"

#include "ui/control.h"
#include "ui/string_table.h"
#include "ui/window.h"

namespace tavrin {

CDownLoadListMenuWnd* CDownLoadListMenuWnd::Init(ui::Control* owner, int x, int y) {
  if (!owner || !owner->GetManager()) return nullptr;
  auto* menu = new CDownLoadListMenuWnd(owner);
  // If the window cannot be created, the menu object is deleted here and nullptr returned.
  if (menu->Create(owner->GetManager(), "CDownLoadListMenuWnd") == 0) {
    delete menu;
    return nullptr;
  }
  menu->ShowAt(x, y);
  return menu;
}

void CDownLoadListMenuWnd::InitWindow() {
  SetRoundCorner(3, 3);
  if (ui::Control* item = FindControl("del_item")) item->SetText(ui::LoadString(292));
  if (ui::Control* item = FindControl("del_all")) item->SetText(ui::LoadString(291));
}

void CDownLoadListMenuWnd::Notify(ui::Notification& msg) {
  if (msg.type == "itemselect") {
    Close(1);
  } else if (msg.type == "itemclick" && msg.sender && owner_) {
    const std::string name = msg.sender->GetName();
    // Only the two delete items send anything. Clicks on other controls fall through to the base.
    const char* type = name == "del_item" ? "menu_del_item" : name == "del_all" ? "menu_del_all" : nullptr;
    if (type) {
      ui::Window* target = owner_->GetManager();
      Close(1);
      if (target) target->SendNotify(owner_, type);
      return;
    }
  }
  ui::PopupWindow::Notify(msg);
}

}  // namespace tavrin
