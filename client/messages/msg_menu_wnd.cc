/*
 * Builds and runs the message lists' popup menu. Init creates the window on the owner control's
 * manager and shows it at a point. InitWindow loads the two items' texts in the menu's language
 * and widens the window for it. Notify turns a click on either item into a notification to the
 * owner's manager, with the owner as sender, then closes the menu.
 */
#include "client/messages/msg_menu_wnd.h"

#include "ui/control.h"
#include "ui/string_table.h"

namespace tavrin {

namespace {
constexpr int kIdDeleteDay = 342;
constexpr int kIdDeleteAll = 343;
}  // namespace

// Widths are fixed only for the three known languages; any other id gives 0, which InitWindow
// reads as keeping the skin's width.
int CMsgMenuWnd::WidthFor(unsigned langId) {
  switch (langId) {
    case ui::kLangEnglish: return 185;
    case ui::kLangSpanish: return 200;
    case ui::kLangChinese: return 120;
    default: return 0;
  }
}

bool CMsgMenuWnd::Init(ui::Control* owner, int x, int y) {
  // Refuses before owner_ is set, so a menu without an owner never forwards a click.
  if (!owner || !owner->GetManager()) return false;
  owner_ = owner;
  if (Create(owner->GetManager(), "CMsgMenuWnd") == 0) return false;
  MoveWindow(x, y, true);
  ShowWindow(true, true);
  return true;
}

void CMsgMenuWnd::InitWindow() {
  ui::Control* day = FindControl("del_day");
  ui::Control* all = FindControl("del_all");
  if (day && all) {
    day->SetText(ui::LoadString(kIdDeleteDay, langId_));
    all->SetText(ui::LoadString(kIdDeleteAll, langId_));
    // Only the width changes, and only when both items exist; the height stays the skin's.
    if (const int width = WidthFor(langId_)) ResizeWindow(width, GetWindowRect().height());
  }
  SetRoundCorner(3, 3);
}

bool CMsgMenuWnd::ResponseDefaultKeyEvent(ui::WPARAM key) {
  ui::Window::ResponseDefaultKeyEvent(key);  // Escape closes
  return true;  // every other key is consumed
}

void CMsgMenuWnd::Notify(ui::Notification& msg) {
  // A selection closes the menu without telling the owner; only a click on a named item reaches
  // it.
  if (msg.type == "itemselect") {
    Close(1);
  } else if (msg.type == "itemclick" && msg.sender && owner_) {
    const std::string name = msg.sender->GetName();
    if (name == "del_day" || name == "del_all") {
      // The item's own name is the notification's name, which is how the owner tells the day
      // deletion from the whole-tab one; the return skips the base handling of that click.
      if (ui::Window* target = owner_->GetManager()) target->SendNotify(owner_, name, 0, 0, true);
      Close(1);
      return;
    }
  }
  ui::Window::Notify(msg);
}

}  // namespace tavrin
