#include "client/menu/res_menu.h"

#include <utility>

#include "base/clock.h"
#include "client/common/client_log.h"
#include "client/settings/config_file.h"
#include "client/common/desktop_services.h"
#include "ui/control.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

struct MenuItem {
  const char* name;
  int textId;
  ui::UINT message;  // 0: the brand page
};

constexpr MenuItem kItems[] = {
    {"menu_l", 111, WM_CONFIRM_SIGNOUT}, {"menu_h", 272, WM_SHOW_OUTPUT},
    {"menu_s", 190, WM_SHOW_SETTING},    {"menu_p", 256, WM_SHOW_FEEDBACK},
    {"menu_u", 356, WM_SHOW_UPGRADE},    {"menu_b", 234, 0},
};

constexpr uint32_t kClickDebounceMs = 1000;
constexpr int kLayoutWidth = 90;
constexpr int kMenuWidth = 180;

}  // namespace

ResMenu::ResMenu(MainWindowPort* main, int x, int y, std::string iniPath)
    : main_(main), x_(x), y_(y), iniPath_(std::move(iniPath)), lastClick_(rtc::Time32() - 10000) {}

ResMenu* ResMenu::ShowUnder(ui::Window* owner, ui::Control* button, MainWindowPort* main,
                            const std::string& iniPath) {
  const QRect pos = button->GetPos();
  const QPoint anchor = owner->ClientToScreen(QPoint(pos.left() - 25, pos.top() + pos.height()));
  auto* menu = new ResMenu(main, anchor.x(), anchor.y(), iniPath);
  if (menu->Create(owner, "RESMENU") == 0) {
    delete menu;
    return nullptr;
  }
  menu->ShowWindow();
  return menu;
}

std::string ResMenu::BrandPage(const std::string& language) {
  return language == "cn" ? kBrandPageCn : kBrandPageIntl;
}

std::string ResMenu::Language() const {
  ConfigFile config(iniPath_);
  config.Load();
  std::string language;
  config.GetString("language", &language);
  return language;
}

void ResMenu::InitWindow() {
  ApplyLanguageWidth();
  MoveWindow(x_, y_);
  MoveWindow(x_ - (width_ - kLayoutWidth) / 2, y_);
  ResizeWindow(width_, GetWindowRect().height());
  shadow_.Create(this);
  shadow_.SetSize(4);
  shadow_.SetDarkness(100);
  shadow_.SetPosition(0, 0);
  SetItemTexts();
}

// One width for every language, wide enough for the longest item of the
// three ("Exportar de la tarjeta SD"): the narrower widths once chosen per
// language cut "Export from SD card" and "Check for updates" in English and
// more in Spanish. A language value of any kind gets it, so the menu is
// never zero wide.
void ResMenu::ApplyLanguageWidth() {
  width_ = kMenuWidth;
  if (ui::Control* item = FindControl("menu_h")) item->SetAttribute("width", std::to_string(kMenuWidth));
}

void ResMenu::SetItemTexts() {
  for (const MenuItem& item : kItems)
    if (ui::Control* control = FindControl(item.name)) control->SetAttribute("text", ui::LoadString(item.textId));
}

void ResMenu::OpenBrandPage() {
  const std::string page = BrandPage(Language());
  if (GetDesktopServices().OpenUrl(page)) return;
  ClientLog(ClientLogSeverity::kError, __FILE__, "menu: the browser did not take " + page);
  // Over the main window: the menu is closing.
  if (main_) main_->TellLater(NoPageOpenerText(kNoWebPageOpenerTextId, page));
}

void ResMenu::Notify(ui::Notification& msg) {
  if (msg.type == "itemclick" && msg.sender) {
    const uint32_t now = rtc::Time32();
    if (now - lastClick_ < kClickDebounceMs) return;
    lastClick_ = now;
    const std::string name = msg.sender->GetName();
    for (const MenuItem& item : kItems) {
      if (name != item.name) continue;
      if (item.message != 0) {
        if (main_) main_->PostToMain(item.message);
      } else {
        OpenBrandPage();
      }
    }
    Close(1);
  }
  ui::PopupWindow::Notify(msg);
}

}  // namespace tavrin
