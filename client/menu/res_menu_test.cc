// Tests of the main menu: geometry by language, what each item does, the
// click debounce on a fake clock, a brand page no program takes, and
// closing on a press outside it.
#include "client/menu/res_menu.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <QWindow>

#include "base/fake_clock.h"
#include "client/common/desktop_services.h"
#include "client/testing/dialog_test_fakes.h"
#include "client/app/placeholder_window.h"
#include "ui/list.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

using testing::DialogTest;
using testing::PumpUntil;

class ResMenuTest : public DialogTest {
 protected:
  // A created (not yet shown) menu anchored at (300, 200).
  ResMenu* Open() {
    auto* menu = new ResMenu(&main_, 300, 200, Ini());
    if (menu->Create(nullptr, "RESMENU") == 0) {
      delete menu;
      return nullptr;
    }
    return menu;
  }
  // Clicks an item and waits for the menu to go.
  void Click(ResMenu* menu, const char* item) {
    const ui::WindowHandle handle = menu->GetHWND();
    menu->SendNotify(menu->FindControl(item), "itemclick");
    ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
  }
};

// One width fits every language's items (the window texts test checks the
// fit); the menu stays centred on the 90-pixel layout under the anchor.
TEST_F(ResMenuTest, WidthFitsEveryLanguageAndStaysCentredOnTheAnchor) {
  const struct {
    const char* ini;
    int width;
    int left;
    const char* itemWidth;
  } cases[] = {
      {"language=en\r\n", 180, 255, "180"},
      {"language=sp\r\n", 180, 255, "180"},
      {"language=cn\r\n", 180, 255, "180"},
      // Any other value too, rather than leaving a zero-width menu.
      {"language=fr\r\n", 180, 255, "180"},
      {"", 180, 255, "180"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    ResMenu* menu = Open();
    ASSERT_NE(menu, nullptr);
    const QRect rect = menu->GetWindowRect();
    EXPECT_EQ(rect.width(), c.width);
    EXPECT_EQ(rect.left(), c.left);
    EXPECT_EQ(rect.top(), 200);
    EXPECT_EQ(menu->FindControl("menu_h")->GetAttribute("width"), c.itemWidth);
    EXPECT_EQ(menu->FindControl("menu_s")->GetText(), "Setting");
    // Every item is a row of the list, one under the other.
    auto* list = menu->FindControl<ui::List>("menuList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 6);
    EXPECT_EQ(list->GetItemAt(5)->GetName(), "menu_b");
    EXPECT_EQ(menu->FindControl("menu_u")->GetText(), "Check for updates");
    const ui::WindowHandle handle = menu->GetHWND();
    menu->Close(2);
    ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
  }
}

TEST_F(ResMenuTest, EachItemPostsItsMessageOrOpensTheBrandPageAndCloses) {
  const struct {
    const char* item;
    const char* ini;
    ui::UINT message;  // 0: none
    const char* url;   // nullptr: none
  } cases[] = {
      {"menu_l", "", WM_CONFIRM_SIGNOUT, nullptr},
      {"menu_h", "", WM_SHOW_OUTPUT, nullptr},
      {"menu_s", "", WM_SHOW_SETTING, nullptr},
      {"menu_p", "", WM_SHOW_FEEDBACK, nullptr},
      {"menu_u", "", WM_SHOW_UPGRADE, nullptr},
      {"menu_b", "language=cn\r\n", 0, kBrandPageCn},
      {"menu_b", "language=en\r\n", 0, kBrandPageIntl},
      {"menu_b", "language=sp\r\n", 0, kBrandPageIntl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.ini);
    WriteIni(c.ini);
    main_.posted.clear();
    desktop_.urls.clear();
    ResMenu* menu = Open();
    ASSERT_NE(menu, nullptr);
    Click(menu, c.item);
    EXPECT_EQ(main_.posted, c.message ? std::vector<ui::UINT>{c.message} : std::vector<ui::UINT>{});
    EXPECT_EQ(desktop_.urls, c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  EXPECT_EQ(std::string(kBrandPageCn).find("/services/brand/") + 16, std::string(kBrandPageCn).size());
}

// "About us" with no program to take the brand page asks the main window
// to say so, with the address, once the menu's own handling is done.
TEST_F(ResMenuTest, AboutUsSaysSoWhenNoProgramTakesThePage) {
  const struct {
    unsigned language;
    const char* ini;
    const char* page;
  } cases[] = {{ui::kLangEnglish, "language=en\r\n", kBrandPageIntl},
               {ui::kLangSpanish, "language=sp\r\n", kBrandPageIntl},
               {ui::kLangChinese, "language=cn\r\n", kBrandPageCn}};
  desktop_.opensUrls = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    ui::SetUILanguage(c.language);
    WriteIni(c.ini);
    main_.told.clear();
    ResMenu* menu = Open();
    ASSERT_NE(menu, nullptr);
    Click(menu, "menu_b");
    EXPECT_EQ(main_.told,
              std::vector<std::string>{ui::LoadString(kNoWebPageOpenerTextId, c.language) + "\n" + c.page});
    EXPECT_TRUE(main_.posted.empty());
  }
  desktop_.opensUrls = true;
  main_.told.clear();
  ResMenu* menu = Open();
  ASSERT_NE(menu, nullptr);
  Click(menu, "menu_b");
  EXPECT_TRUE(main_.told.empty());
}

TEST_F(ResMenuTest, ClicksWithinASecondOfTheLastAcceptedOneAreDropped) {
  rtc::ScopedFakeClock clock(5000);
  ResMenu* menu = Open();
  ASSERT_NE(menu, nullptr);
  const ui::WindowHandle handle = menu->GetHWND();
  // All before the queued close takes effect, as a fast double click would.
  menu->SendNotify(menu->FindControl("menu_s"), "itemclick");  // first: accepted
  clock.AdvanceMs(999);
  menu->SendNotify(menu->FindControl("menu_p"), "itemclick");  // dropped
  clock.AdvanceMs(1);
  menu->SendNotify(menu->FindControl("menu_u"), "itemclick");  // a second later: accepted
  EXPECT_EQ(main_.posted, (std::vector<ui::UINT>{WM_SHOW_SETTING, WM_SHOW_UPGRADE}));
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
}

// The focus moving away without a click leaves the menu open; a press
// outside it, which reaches the menu wherever it lands, closes it without
// posting anything.
TEST_F(ResMenuTest, APressOutsideClosesItWithoutPostingAnythingAndTheFocusMovingDoesNot) {
  ResMenu* menu = Open();
  ASSERT_NE(menu, nullptr);
  const ui::WindowHandle handle = menu->GetHWND();
  menu->ShowWindow();
  menu->FocusLost();
  for (int round = 0; round < 3; ++round) ui::testing::Pump();  // a close would be posted twice
  ASSERT_TRUE(ui::IsWindow(handle));
  QTest::mouseClick(menu->GetHostWidget()->windowHandle(), Qt::LeftButton, {}, QPoint(-10, -10));
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
  EXPECT_TRUE(main_.posted.empty());
  EXPECT_TRUE(desktop_.urls.empty());
}

TEST_F(ResMenuTest, OpensUnderTheButtonTwentyFivePixelsLeftOfIt) {
  WriteIni("language=en\r\n");
  PlaceholderWindow owner("/tmp");
  ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
  owner.MoveWindow(100, 100);
  ui::Control* button = owner.FindControl("closebtn");
  ResMenu* menu = ResMenu::ShowUnder(&owner, button, &main_, Ini());
  ASSERT_NE(menu, nullptr);
  const QRect pos = button->GetPos();
  const QPoint anchor = owner.ClientToScreen(QPoint(pos.left() - 25, pos.top() + pos.height()));
  const QRect rect = menu->GetWindowRect();
  EXPECT_EQ(rect.left(), anchor.x() - 45);  // the 180-px menu centred on the 90-px layout
  EXPECT_EQ(rect.top(), anchor.y());
  const ui::WindowHandle handle = menu->GetHWND();
  menu->Close(2);
  ASSERT_TRUE(PumpUntil([&] { return !ui::IsWindow(handle); }));
}

}  // namespace
}  // namespace tavrin
