// The range selector's menu: each item posts its message to the owner and
// closes the menu; a menu dismissed without a choice posts nothing.
#include "client/history/history_slider_menu.h"

#include <gtest/gtest.h>

#include "client/testing/client_window_test_support.h"
#include "client/testing/history_test_owner.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

TEST(HistorySliderMenu, ItemsPostToTheOwnerAndDismissalPostsNothing) {
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  ui::SetUILanguage(ui::kLangEnglish);
  struct Case {
    const char* item;  // nullptr: dismissed
    std::vector<ui::UINT> posted;
  };
  const Case cases[] = {
      {"menuKeep", {1045}},
      {"menuCancel", {1050}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    HistoryTestOwner owner;
    ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
    auto* menu = new HistorySliderMenu(owner.GetHWND(), 10, 10);
    ASSERT_NE(menu->Create(&owner, "HistorySliderMenu"), 0u);
    const ui::WindowHandle handle = menu->GetHWND();
    if (c.item) {
      EXPECT_EQ(menu->FindControl("menuKeep")->GetText(), "Save");
      menu->SendNotify(menu->FindControl(c.item), "itemclick");
    } else {
      menu->Close(2);
    }
    EXPECT_TRUE(testing::PumpUntil([&] { return !ui::IsWindow(handle); }));
    testing::Pump();
    EXPECT_EQ(owner.messages, c.posted) << (c.item ? c.item : "dismissed");
    owner.Close(1);
    testing::PumpUntil([&] { return !owner.IsWindowAlive(); });
  }
}

}  // namespace
}  // namespace tavrin
