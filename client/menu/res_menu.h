// ResMenu: the main menu, a popup under the main window's "btnMenu". Every
// item but the brand page posts a message to the main window; the menu closes
// after any item and (result 2) on a press outside it. Clicks closer than
// 1000 ms to the last accepted one are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "client/menu/main_window_port.h"
#include "ui/popup_window.h"
#include "ui/window_shadow.h"

namespace tavrin {

namespace ui {
class Control;
}

inline constexpr char kBrandPageCn[] = "https://www.tavrin.example.cn/services/brand/";
inline constexpr char kBrandPageIntl[] = "https://www.tavrin.example.com/services/brand/";

class ResMenu : public ui::PopupWindow {
 public:
  // (x, y): the anchor on the screen. iniPath: the settings file.
  ResMenu(MainWindowPort* main, int x, int y, std::string iniPath);

  // Opens the menu under `button` of `owner` (left - 25, bottom); the menu
  // owns itself.
  static ResMenu* ShowUnder(ui::Window* owner, ui::Control* button, MainWindowPort* main,
                            const std::string& iniPath);

  // The brand page for a `language` value.
  static std::string BrandPage(const std::string& language);

  std::string GetWindowClassName() const override { return "ResMenu"; }
  std::string GetSkinFile() const override { return "ResMenu.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;

  int width() const { return width_; }

 private:
  std::string Language() const;
  // Tells the user, over the main window, when no program takes the page.
  void OpenBrandPage();
  void ApplyLanguageWidth();
  void SetItemTexts();

  MainWindowPort* main_;
  int x_;
  int y_;
  std::string iniPath_;
  ui::WindowShadow shadow_;
  int width_ = 0;
  uint32_t lastClick_;
};

}  // namespace tavrin
