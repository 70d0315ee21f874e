// The calendar popup with an injected today: the month shown, the title
// after stepping back from January, and the date sent to the owner only
// while the owner's window exists.
#include "client/history/calender_wnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "client/history/history_messages.h"
#include "ui/resource_folder.h"
#include "client/testing/history_test_owner.h"

namespace tavrin {
namespace {

TEST(CalenderWnd, MonthsDaysAndTheOwnersDate) {
  ui::SetResourceFolder(TAVRIN_SKIN_DIR);
  auto owner = std::make_unique<HistoryTestOwner>();
  ASSERT_NE(owner->Create(nullptr, "owner"), 0u);
  auto* cal = new CalenderWnd(owner->GetHWND(), 300, 400,
                              [] { return history::Date{2017, 1, 14}; });
  cal->SetCloseOnFocusLoss(false);
  cal->SetVideoDays({{2016, 12, 5}, {2016, 12, 14}, {2017, 1, 14}});
  // Parentless, so it outlives the owner and the late click can be tried.
  ASSERT_NE(cal->Create(nullptr, "calender"), 0u);
  EXPECT_FALSE(cal->FindControl("btnBeforeYear")->IsVisible());
  EXPECT_EQ(cal->FindControl("btnYears")->GetText(), "2017-01");
  EXPECT_TRUE(cal->FindControl("btnDay14")->IsVisible());
  EXPECT_FALSE(cal->FindControl("btnDay5")->IsVisible());

  cal->SendNotify(cal->FindControl("btnBeforeMonth"), "click");
  EXPECT_EQ(cal->FindControl("btnYears")->GetText(), "2016-12");
  EXPECT_TRUE(cal->FindControl("btnDay5")->IsVisible());
  EXPECT_EQ(cal->FindControl("btnDay14")->GetTextColor(), QColor(0, 0, 0));  // not today's month
  if (QWidget* root = cal->GetRoot()->GetWidget()) {
    root->grab().toImage().save(QString(TAVRIN_BUILD_DIR) + "/history_calendar.png");
  }

  cal->SendNotify(cal->FindControl("btnDay5"), "click");
  ASSERT_EQ(owner->dates.size(), 1u);
  EXPECT_EQ(owner->dates[0], (history::Date{2016, 12, 5}));

  owner->Close(1);
  owner.reset();
  cal->SendNotify(cal->FindControl("btnDay14"), "click");  // owner gone: nothing
  cal->Close(1);

}

}  // namespace
}  // namespace tavrin
