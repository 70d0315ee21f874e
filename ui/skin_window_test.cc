// Skinned windows: the sample skin loads with every control kind, attribute
// strings take effect, notifications arrive in the documented order, and
// windows close, run modally and go away in the right order.
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/container.h"
#include "ui/edit.h"
#include "ui/rich_edit.h"
#include "ui/tab_layout.h"
#include "ui/image_cache.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/list_container_element.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/popup_window.h"
#include "ui/slider.h"
#include "ui/tree_node.h"
#include "ui/tree_view.h"
#include "ui/ui_test_support.h"
#include "ui/window_shadow.h"

#include <QDir>
#include <QImage>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavrin::ui::testing {
namespace {

// Fixture: each test gets its own SampleWindow built from the sample skin and shown, with startup
// notifications cleared so a test sees only the events its own actions cause.
class SkinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test that builds a window calls this before any Create or BuildControl.
    UseTestData();
    // Create returns zero when the skin cannot be built (see the error test), so ASSERT stops here
    // rather than running on with an empty control tree.
    ASSERT_NE(window.Create(nullptr, "Sample"), 0u);
    window.ShowWindow();
    // Letting queued show and layout work run means the sizes and positions the tests read are
    // those of the laid-out window.
    Pump();
    // Notifications raised while the window was built and shown are dropped here, because the
    // ordering tests compare exact event lists.
    window.events.clear();
  }
  // Tests read its events (entries of the form "type:sender-name"), its raw messages, its
  // lastNotification and its initCount.
  SampleWindow window;
};

// Each name in the table must resolve to a control whose GetClass matches the kind. The table
// covers every control kind in the skin, including RedDot, which is made through the window's
// own-control hook rather than as a toolkit control.
TEST_F(SkinWindowTest, SampleSkinBuildsEveryControlKindFoundByName) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"root", "Container"},          {"captionBar", "Control"},   {"title", "Label"},
      {"closebtn", "Button"},         {"btnOk", "Button"},         {"opt1", "Option"},
      {"chkRemember", "CheckBox"},    {"editUser", "Edit"},        {"editNote", "RichEdit"},
      {"slider", "Slider"},           {"progress", "Progress"},    {"treeScene", "TreeView"},
      {"listMsg", "List"},            {"tabs", "TabLayout"},       {"hbox", "HorizontalLayout"},
      {"vbox", "VerticalLayout"},     {"statusBar", "Container"},  {"redDot", "RedDot"},
      {"page1Label", "Label"},
  };
  // ASSERT inside the loop stops at the first missing name, because the next line would otherwise
  // call GetClass on nullptr.
  for (const auto& c : cases) {
    Control* control = window.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->GetClass(), c.kind) << c.name;
  }
  // An unknown name gives nullptr, not a placeholder control.
  EXPECT_EQ(window.FindControl("noSuchControl"), nullptr);
  // initCount is one after a single successful Create; the error test below shows it stays zero
  // when the skin fails.
  EXPECT_EQ(window.initCount, 1);
  // Size and skin attributes came from the file.
  EXPECT_EQ(window.GetHostWidget()->size(), QSize(520, 400));
  // These checks read values that the skin sets through dynamic properties, so a loader that
  // skipped properties would leave the defaults here.
  EXPECT_TRUE(window.FindControl<Option>("opt1")->IsSelected());
  EXPECT_EQ(window.FindControl<Option>("opt1")->GetGroup(), "grp");
  // editPasswd is not in the table above but is still found by name and cast to Edit.
  EXPECT_EQ(window.FindControl<Edit>("editPasswd")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window.FindControl<Edit>("editUser")->GetTipValue(), "Email");
  EXPECT_EQ(window.FindControl<Slider>("slider")->GetValue(), 30);
  EXPECT_FALSE(window.FindControl<List>("listMsg")->IsHeaderVisible());
  // Layout containers line up their skin children.
  auto* hbox = window.FindControl<Container>("hbox");
  // The size is asserted first so that GetItemAt(1) below cannot run past the end.
  ASSERT_EQ(hbox->GetCount(), 2);
  EXPECT_EQ(hbox->GetItemAt(1)->GetName(), "hboxRight");
  // The first child's right edge is strictly left of the second child's left edge, so the two sit
  // side by side with no overlap.
  EXPECT_LT(hbox->GetItemAt(0)->GetPos().right(), hbox->GetItemAt(1)->GetPos().left());
  auto* vbox = window.FindControl<Container>("vbox");
  // The check bottom < top + 1 passes when the second child's top equals the first child's
  // inclusive bottom, but fails for any deeper overlap.
  EXPECT_LT(vbox->GetItemAt(0)->GetPos().bottom(), vbox->GetItemAt(1)->GetPos().top() + 1);
  // The client control made through the hook was painted.
  EXPECT_TRUE(PumpUntil([&] { return window.FindControl<RedDot>("redDot")->paints > 0; }));
  // Positions are in window coordinates.
  EXPECT_EQ(window.FindControl("status")->GetPos().topLeft(), QPoint(18, 356));
}

// A skin that is missing or fails to parse must leave the object with no window. Create returns
// zero, the init count stays zero, ShowModal returns -1 at once instead of blocking, and name
// lookups find nothing.
TEST(SkinWindowErrors, MissingOrBrokenSkinGivesNoWindow) {
  UseTestData();
  for (const char* file : {"NoSuchSkin.xml", "Broken.xml"}) {
    SampleWindow window;
    // skinFile replaces the skin file the window loads and must be set before Create.
    window.skinFile = file;
    EXPECT_EQ(window.Create(nullptr, "x"), 0u) << file;
    EXPECT_FALSE(window.IsWindowAlive());
    EXPECT_EQ(window.initCount, 0);
    // -1 marks a window that never opened. It differs from 0, which ShowModal returns when an open
    // window is deleted during its run.
    EXPECT_EQ(window.ShowModal(), -1);
    EXPECT_EQ(window.FindControl("btnOk"), nullptr);
  }
  SampleWindow window;
  // BuildControl on a missing item file gives nullptr, on a window object that was never created.
  EXPECT_EQ(window.BuildControl("NoSuchRow.xml"), nullptr);
}

// Each row sets one attribute, checks the widget-side effect and reads the string back. Rows run
// in order on shared controls, so later steps see earlier effects; for example, width 140 is still
// in place when "wide" is refused.
TEST_F(SkinWindowTest, AttributeStringsTakeEffect) {
  auto* label = window.FindControl<Label>("status");
  auto* ok = window.FindControl<Button>("btnOk");
  auto* edit = window.FindControl<Edit>("editUser");
  auto* check = window.FindControl<CheckBox>("chkRemember");
  const struct {
    Control* control;
    const char* name;
    const char* value;
    // took checks the visible widget state, so a row fails if the string is only stored and not
    // applied.
    std::function<bool()> took;
  } cases[] = {
      {label, "text", "Done", [&] { return label->text() == "Done"; }},
      {ok, "text", "Sign In", [&] { return ok->text() == "Sign In"; }},
      {ok, "tooltip", "Click to sign in", [&] { return ok->toolTip() == "Click to sign in"; }},
      {label, "visible", "false", [&] { return label->isHidden(); }},
      {label, "visible", "true", [&] { return !label->isHidden(); }},
      {ok, "enabled", "false", [&] { return !ok->isEnabled(); }},
      {ok, "enabled", "true", [&] { return ok->isEnabled(); }},
      {label, "width", "140", [&] { return label->width() == 140 && label->GetFixedWidth() == 140; }},
      {label, "height", "24", [&] { return label->height() == 24; }},
      {label, "padding", "4,2,0,0", [&] { return label->contentsMargins() == QMargins(4, 2, 0, 0); }},
      {label, "textcolor", "#FFFF0000",
       [&] { return label->palette().color(QPalette::WindowText) == QColor(255, 0, 0); }},
      {label, "textcolor", "0xFF00FF00", [&] { return label->GetTextColor() == QColor(0, 255, 0); }},
      {label, "align", "center", [&] { return label->alignment() & Qt::AlignHCenter; }},
      {label, "bkimage", R"(file='img\dot.png' source='16,0,32,16')",
       [&] { return label->GetBkImage() == "img/dot.png"; }},
      {edit, "tipvalue", "Account", [&] { return edit->placeholderText() == "Account"; }},
      {edit, "password", "true", [&] { return edit->echoMode() == QLineEdit::Password; }},
      {check, "selected", "true", [&] { return check->GetCheck(); }},
      {label, "name", "statusRenamed", [&] { return window.FindControl("statusRenamed") == label; }},
  };
  for (const auto& c : cases) {
    // SetAttribute returns true only for a known name whose value parses.
    EXPECT_TRUE(c.control->SetAttribute(c.name, c.value)) << c.name << "=" << c.value;
    EXPECT_TRUE(c.took()) << c.name << "=" << c.value;
    // GetAttribute returns the string exactly as given. For example, bkimage reads back with its
    // backslash path, while GetBkImage above gives "img/dot.png".
    EXPECT_EQ(c.control->GetAttribute(c.name), c.value);
  }
  // Bad values are refused and change nothing.
  EXPECT_FALSE(label->SetAttribute("width", "wide"));
  // The refused "wide" leaves the 140 from the table's width row.
  EXPECT_EQ(label->width(), 140);
  // "#12" is too short to be a colour and is refused.
  EXPECT_FALSE(label->SetAttribute("textcolor", "#12"));
  // Padding needs four comma-separated numbers, so two numbers are refused.
  EXPECT_FALSE(label->SetAttribute("padding", "1,2"));
  // Unknown attribute names return false and are not stored.
  EXPECT_FALSE(label->SetAttribute("nosuchattribute", "1"));
  // A disabled button shows its disabled text colour.
  ok->SetAttribute("disabledtextcolor", "#FFFFFFFF");
  // The disabled colour is set before disabling. After SetEnabled(false) it shows in the palette's
  // active ButtonText role, not only in its Disabled group.
  ok->SetEnabled(false);
  EXPECT_EQ(ok->palette().color(QPalette::ButtonText), QColor(255, 255, 255));
}

// Every way a notification arises, and what the window sees in which order.
TEST_F(SkinWindowTest, NotificationOrder) {
  auto* ok = window.FindControl<Button>("btnOk");
  auto* opt1 = window.FindControl<Option>("opt1");
  auto* opt2 = window.FindControl<Option>("opt2");
  auto* check = window.FindControl<CheckBox>("chkRemember");
  auto* edit = window.FindControl<Edit>("editUser");
  auto* note = window.FindControl<RichEdit>("editNote");
  auto* slider = window.FindControl<Slider>("slider");
  // Each row runs one action and expects exactly these events in order. The rows share state: the
  // second opt2 click expects only a click because the first one already selected opt2.
  const struct {
    const char* what;
    std::function<void()> act;
    // Changes made from code (SetText, SetValue, quiet Selected) expect no events. Selected
    // without the quiet flag and SendNotify expect events just as user actions do.
    std::vector<std::string> expected;
  } cases[] = {
      {"button click", [&] { QTest::mouseClick(ok, Qt::LeftButton); }, {"click:btnOk"}},
      {"disabled button click",
       [&] {
         // A disabled button emits nothing. It is re-enabled at once so that later rows click a
         // live button.
         ok->SetEnabled(false);
         QTest::mouseClick(ok, Qt::LeftButton);
         ok->SetEnabled(true);
       },
       {}},
      {"grouped option click",
       [&] { QTest::mouseClick(opt2, Qt::LeftButton); },
       {"click:opt2", "selectchanged:opt1", "selectchanged:opt2"}},
      {"selected grouped option clicked again", [&] { QTest::mouseClick(opt2, Qt::LeftButton); }, {"click:opt2"}},
      {"selection set by code", [&] { opt1->Selected(true); }, {"selectchanged:opt2", "selectchanged:opt1"}},
      {"selection set by code, same state", [&] { opt1->Selected(true); }, {}},
      {"selection set by code, quietly", [&] { opt2->Selected(true, false); }, {}},
      {"check box click", [&] { QTest::mouseClick(check, Qt::LeftButton); },
       {"click:chkRemember", "selectchanged:chkRemember"}},
      {"typing", [&] { QTest::keyClicks(edit, "ab"); }, {"textchanged:editUser", "textchanged:editUser"}},
      {"text set by code", [&] { edit->SetText("x"); note->SetText("y"); }, {}},
      {"typing in the multi-line edit", [&] { QTest::keyClicks(note, "z"); }, {"textchanged:editNote"}},
      {"slider moved by the user", [&] { slider->triggerAction(QAbstractSlider::SliderPageStepAdd); },
       {"valuechanged:slider"}},
      {"slider set by code", [&] { slider->SetValue(5); }, {}},
      {"sent by a window", [&] { window.SendNotify(ok, "myevent"); }, {"myevent:btnOk"}},
  };
  // events is cleared for each row, so an expected {} means the action raised no notification at
  // all.
  for (const auto& c : cases) {
    window.events.clear();
    c.act();
    EXPECT_EQ(window.events, c.expected) << c.what;
  }
  // Trace: the opt2 click selects opt2, opt1->Selected(true) moves the selection to opt1, and the
  // quiet opt2->Selected(true, false) moves it back without events, so opt2 ends selected.
  EXPECT_TRUE(opt2->IsSelected());
  EXPECT_FALSE(opt1->IsSelected());
}

// A toggle whose selection means "off" looks released while selected, and
// its words follow the selection however it changes.
TEST_F(SkinWindowTest, ToggleLookAndWordsFollowTheSelection) {
  // opt1 stays an ordinary grouped option and serves as the contrast case at the end.
  auto* plain = window.FindControl<Option>("opt1");
  auto* mute = window.FindControl<Option>("opt2");
  // Clearing the group lets mute be selected and unselected on its own without touching opt1.
  ASSERT_TRUE(mute->SetAttribute("group", ""));
  ASSERT_TRUE(mute->SetAttribute("selectedmeansoff", "true"));
  // From the rows below, the four words are: text when unselected, text when selected, tooltip
  // when unselected, tooltip when selected.
  mute->SetStateWords("Sound on", "Sound off", "Mute", "Unmute");
  const struct {
    bool selected;
    bool looksOn;
    const char* text;
    const char* tip;
  } cases[] = {{false, true, "Sound on", "Mute"}, {true, false, "Sound off", "Unmute"}, {false, true, "Sound on", "Mute"}};
  // The rows go unselected, selected, unselected, so both directions of change are checked. The
  // quiet flag keeps notifications out of it.
  for (const auto& c : cases) {
    mute->Selected(c.selected, false);
    // With selectedmeansoff, Qt's checked state is the opposite of the selection: an unselected
    // mute looks pressed.
    EXPECT_EQ(mute->isChecked(), c.looksOn) << c.selected;
    EXPECT_EQ(mute->LooksOn(), c.looksOn) << c.selected;
    EXPECT_EQ(mute->GetText(), c.text) << c.selected;
    EXPECT_EQ(mute->GetToolTip(), c.tip) << c.selected;
  }
  QTest::mouseClick(mute, Qt::LeftButton);  // a click selects: off
  EXPECT_EQ(mute->GetText(), "Sound off");
  // A selection made by a user click flips the look and the words just as a code selection does.
  EXPECT_FALSE(mute->isChecked());
  // An ordinary option looks pressed while selected.
  plain->Selected(true, false);
  // Without selectedmeansoff, checked follows selected directly.
  EXPECT_TRUE(plain->isChecked());
}

// A toggle with text colours but no disabled colour still greys when
// disabled, selected or not, and takes its colours back when enabled.
TEST_F(SkinWindowTest, ADisabledToggleWithoutADisabledColourGreys) {
  auto* toggle = window.FindControl<Option>("opt1");
  // Normal and selected colours are set but no disabledtextcolor, which is the case under test.
  ASSERT_TRUE(toggle->SetAttribute("textcolor", "#FF333333"));
  ASSERT_TRUE(toggle->SetAttribute("selectedtextcolor", "#FF2D6CDF"));
  const QColor normal(0x33, 0x33, 0x33);
  const QColor selected(0x2D, 0x6C, 0xDF);
  // The loop runs unselected and then selected, since each state has its own enabled colour to
  // restore.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    toggle->Selected(on, false);
    toggle->SetEnabled(false);
    // The grey is read from the Disabled group. It must differ from both set colours and be partly
    // transparent.
    const QColor greyed = toggle->palette().color(QPalette::Disabled, QPalette::ButtonText);
    EXPECT_NE(greyed, normal);
    EXPECT_NE(greyed, selected);
    EXPECT_LT(greyed.alpha(), 255);
    // The active ButtonText also holds the grey while disabled, so the widget draws grey whichever
    // group Qt paints with.
    EXPECT_EQ(toggle->palette().color(QPalette::ButtonText), greyed);
    toggle->SetEnabled(true);
    // Re-enabling restores the colour of the current state: 2D6CDF when selected, 333333 when not.
    EXPECT_EQ(toggle->palette().color(QPalette::ButtonText), on ? selected : normal);
  }
}

TEST_F(SkinWindowTest, PostedNotificationArrivesLaterAndIsDroppedWithItsSender) {
  auto* ok = window.FindControl<Button>("btnOk");
  // The last argument posts instead of sending. 7 is the wParam, read back from lastNotification
  // below.
  window.SendNotify(ok, "later", 7, 0, true);
  // Nothing has arrived yet; a posted notification is delivered only when the event loop runs.
  EXPECT_TRUE(window.events.empty());
  EXPECT_TRUE(PumpUntil([&] { return !window.events.empty(); }));
  EXPECT_EQ(window.events, std::vector<std::string>{"later:btnOk"});
  EXPECT_EQ(window.lastNotification.wParam, 7u);

  auto* label = window.FindControl<Label>("status");
  window.SendNotify(label, "later", 0, 0, true);
  // The sender is deleted while its notification is still queued. The check below expects that
  // notification never to be delivered.
  delete label;
  window.events.clear();
  // This gives queued work the chance to run, so an empty list means the notification was dropped
  // and not merely late.
  Pump(20);
  EXPECT_TRUE(window.events.empty());
}

// Rows built from an item file: user data, tag, insert at, selection and the
// row notifications.
TEST_F(SkinWindowTest, ListRowsAndItemNotifications) {
  auto* list = window.FindControl<List>("listMsg");
  // Each row is inserted at index 0, so the last one built (cam2, tag 102) ends on top and the
  // first (cam0, tag 100) ends at index 2.
  for (int i = 0; i < 3; ++i) {
    Control* row = window.BuildControl("SampleRow.xml");
    ASSERT_NE(row, nullptr);
    row->SetUserData("cam" + std::to_string(i));
    row->SetTag(100 + i);
    ASSERT_TRUE(list->AddAt(row, 0));  // newest on top
  }
  // Index 9 is past the end of a three-row list, so AddAt refuses and the count stays 3.
  EXPECT_FALSE(list->AddAt(window.BuildControl("SampleRow.xml"), 9));
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItemAt(0)->GetUserData(), "cam2");
  EXPECT_EQ(list->GetItemAt(2)->GetTag(), 100u);
  // A row built from the item file reports a fixed height of 40, and the next line checks that its
  // class is ListContainerElement.
  EXPECT_EQ(list->GetItemAt(0)->GetFixedHeight(), 40);
  EXPECT_EQ(list->GetItemAt(0)->GetClass(), "ListContainerElement");
  // The rows are laid out before any clicks are aimed at their widgets.
  Pump();

  // Selection set by code: "itemselect" with new and old index, no focus taken.
  window.events.clear();
  // With no selection before, this gives one itemselect with wParam 1 (the new index) and lParam
  // -1 (the old one, none). The list does not take the focus.
  EXPECT_TRUE(list->SelectItem(1));
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_FALSE(list->hasFocus());
  EXPECT_EQ(window.events, std::vector<std::string>{"itemselect:listMsg"});
  EXPECT_EQ(window.lastNotification.wParam, 1u);
  EXPECT_EQ(window.lastNotification.lParam, -1);

  // Row 2 is not selected, so the first click on it both selects and clicks.
  QWidget* row2 = list->GetItemAt(2)->GetWidget();
  const struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> expected;
  } cases[] = {
      {"click", [&] { QTest::mouseClick(row2, Qt::LeftButton); }, {"itemselect:listMsg", "itemclick:row"}},
      {"click on the selected row", [&] { QTest::mouseClick(row2, Qt::LeftButton); }, {"itemclick:row"}},
      // (a real double click starts with a press, which gave "itemclick" above)
      {"double click", [&] { QTest::mouseDClick(row2, Qt::LeftButton); }, {"itemdbclick:row", "itemactivate:row"}},
      {"right click", [&] { QTest::mouseClick(list->GetItemAt(0)->GetWidget(), Qt::RightButton); },
       {"itemselect:listMsg", "itemrclick:row", "menu:row"}},
      {"button inside a row", [&] {
         // The row's button is found by object name inside row 1. Its click is reported with the
         // button as sender, and no item events come with it.
         QTest::mouseClick(dynamic_cast<QWidget*>(list->GetItemAt(1)->GetWidget()->findChild<QPushButton*>("rowDel")),
                           Qt::LeftButton);
       },
       {"click:rowDel"}},
  };
  // The rows build on each other: after "click", row 2 is selected, so the next click gives only
  // itemclick. The right click selects row 0.
  for (const auto& c : cases) {
    window.events.clear();
    c.act();
    EXPECT_EQ(window.events, c.expected) << c.what;
  }
  // The last event, from the row-button case, is a plain click.
  EXPECT_EQ(window.lastNotification.type, "click");
  // "menu" carries the point of the right click in window coordinates.
  window.events.clear();
  Control* first = list->GetItemAt(0);
  // Right click at (7, 9) inside the first row. The menu point is that offset added to the row's
  // position in the window.
  QTest::mouseClick(first->GetWidget(), Qt::RightButton, {}, QPoint(7, 9));
  EXPECT_EQ(window.lastNotification.type, "menu");
  EXPECT_EQ(window.lastNotification.point, first->GetPos().topLeft() + QPoint(7, 9));

  // Removing rows keeps the current index pointing at the same row or none.
  EXPECT_EQ(list->GetCurSel(), 0);
  // Row 0 is the selection made by the right-click case.
  Control* selected = list->GetItemAt(0);
  // Removing a row after the selected one keeps the index pointing at the same control.
  list->RemoveAt(2);
  EXPECT_EQ(list->GetItemAt(list->GetCurSel()), selected);
  // Removing the selected row leaves no selection (-1) rather than moving it to a neighbour.
  list->Remove(selected);
  EXPECT_EQ(list->GetCurSel(), -1);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
}

// Twelve rows make the list scroll. Reaching an end posts WM_VSCROLL with SB_BOTTOM or SB_TOP,
// while moves that stop in between post nothing.
TEST_F(SkinWindowTest, ListScrollEndsPostScrollMessages) {
  auto* list = window.FindControl<List>("listMsg");
  for (int i = 0; i < 12; ++i) list->Add(window.BuildControl("SampleRow.xml"));
  QScrollBar* bar = list->GetVerticalScrollBar();
  // The maximum turns nonzero only once the rows are laid out and overflow the viewport.
  ASSERT_TRUE(PumpUntil([&] { return bar->maximum() > 0; }));
  // Collects the wParam of every WM_VSCROLL received so far, in order. messages is never cleared
  // here, so the count grows step by step: 1, then 2, then 3.
  auto scrolls = [&] {
    std::vector<WPARAM> codes;
    for (const auto& m : window.messages)
      if (m.msg == WM_VSCROLL) codes.push_back(m.wParam);
    return codes;
  };
  // Steps that stop short of an end post nothing.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // Any message the single step had posted would have arrived by now.
  Pump(10);
  EXPECT_TRUE(scrolls().empty());
  while (bar->value() < bar->maximum()) bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // The page steps run until the maximum, and the bottom message then arrives through the queue.
  ASSERT_TRUE(PumpUntil([&] { return !scrolls().empty(); }));
  EXPECT_EQ(scrolls(), std::vector<WPARAM>{SB_BOTTOM});
  while (bar->value() > bar->minimum()) bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  // Back to the minimum by single steps. Only the end is reported, so exactly one more code
  // arrives.
  ASSERT_TRUE(PumpUntil([&] { return scrolls().size() == 2; }));
  EXPECT_EQ(scrolls().back(), SB_TOP);
  // A wheel turn up while resting at the top asks for more too.
  QWheelEvent wheel(QPointF(5, 5), list->GetViewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // A +120 wheel delta (one notch up) is sent straight to the viewport while the list is already
  // at the top. The value cannot change, yet a third SB_TOP is expected.
  QCoreApplication::sendEvent(list->GetViewport(), &wheel);
  ASSERT_TRUE(PumpUntil([&] { return scrolls().size() == 3; }));
  EXPECT_EQ(scrolls().back(), SB_TOP);
}

// Style lists are parsed once and applied again from that parse: every
// control gets its own list's values, also once more lists have turned up
// than are kept.
TEST_F(SkinWindowTest, StyleListsAppliedAgainGiveEachControlItsOwnValues) {
  // The second pass repeats the exact strings of the first, so any stored parse is used again.
  // Each string has its own padding and text, so a mixed-up entry would read back wrong.
  for (int pass = 0; pass < 2; ++pass) {
    for (int pad = 0; pad < 40; ++pad) {
      // A fresh Label each time, so what it reads back can only come from its own list.
      Label label;
      const std::string padding = std::to_string(pad) + ",0,0,0";
      label.ApplyAttributeList(R"(valign="vcenter" textpadding=")" + padding + R"(" text="row )" +
                               std::to_string(pad) + R"(")");
      // Example: pad 7 gives the list textpadding="7,0,0,0" text="row 7", which must read back as
      // "7,0,0,0" and "row 7" on both passes.
      EXPECT_EQ(label.GetAttribute("textpadding"), padding) << pass;
      EXPECT_EQ(label.GetText(), "row " + std::to_string(pad)) << pass;
    }
  }
}

TEST_F(SkinWindowTest, TreeNodesFoldersAndChildren) {
  auto* tree = window.FindControl<TreeView>("treeScene");
  // Nodes are made with new and handed over by Add. The test never deletes them; RemoveAll and the
  // removal checks below stand in for that.
  auto* folder = new TreeNode;
  folder->SetAttribute("text", "Default");
  folder->SetAttribute("name", "Default");
  folder->SetAttribute("defaultexpand", "true");
  // itemattr and folderattr are attribute lists applied to the node's label and folder button. The
  // folder button's width of 16 is checked below.
  folder->SetAttribute("itemattr", R"(valign="vcenter" textpadding="4,0,0,0")");
  folder->SetAttribute(
      "folderattr",
      R"(padding="0,1,0,0" width="16" height="16" normalimage="file='img/dot.png' source='0,0,16,16' " selectedimage="file='img/dot.png' source='16,0,32,16' ")");
  ASSERT_TRUE(tree->Add(folder));
  const char* cids[] = {"cid-a", "cid-b", "cid-c"};
  for (const char* cid : cids) {
    auto* node = new TreeNode;
    node->SetAttribute("text", cid);
    node->SetAttribute("name", cid);
    // Children get a folder button of width 0 that floats, and such a button is expected to be
    // hidden.
    node->SetAttribute("folderattr", R"(width="0" float="true")");
    ASSERT_TRUE(folder->Add(node));
  }
  // Flat item list: folder first, then the devices in order.
  ASSERT_EQ(tree->GetCount(), 4);
  // The items are one flat list: index 0 is the folder and 1 to 3 are its children in insertion
  // order.
  EXPECT_EQ(tree->GetItemAt(0), folder);
  EXPECT_EQ(tree->GetItemAt(2)->GetName(), "cid-b");
  EXPECT_EQ(folder->GetCountChild(), 3);
  EXPECT_EQ(folder->GetFolderButton()->GetFixedWidth(), 16);
  auto* b = dynamic_cast<TreeNode*>(tree->GetItemAt(2));
  EXPECT_TRUE(b->GetFolderButton()->isHidden());
  EXPECT_EQ(b->GetParentNode(), folder);
  // Children added through a node, not the tree, are still found by name from the window.
  EXPECT_EQ(window.FindControl("cid-c"), tree->GetItemAt(3));

  // Per-node text and hot colours and enabled state (an off-line device).
  b->SetItemTextColor(QColor(128, 128, 128));
  b->SetItemHotTextColor(QColor(0, 0, 255));
  b->SetText("cid-b(Off-line)");
  b->SetEnabled(false);
  EXPECT_EQ(b->GetItemLabel()->GetTextColor(), QColor(128, 128, 128));
  EXPECT_EQ(b->GetItemLabel()->GetHotTextColor(), QColor(0, 0, 255));
  EXPECT_EQ(b->GetText(), "cid-b(Off-line)");
  EXPECT_FALSE(b->IsEnabled());
  Pump();
  window.events.clear();
  // The click goes to the node that was just disabled.
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_TRUE(window.events.empty());  // a disabled node takes no clicks

  // Selection without the focus; clicks on a node.
  tree->clearFocus();
  // Selects index 3 (cid-c) with false as the second argument. The tree must not take the focus.
  EXPECT_TRUE(tree->SelectItem(3, false));
  EXPECT_FALSE(tree->hasFocus());
  window.events.clear();
  // cid-a at index 1 was not selected, so the click adds itemselect before itemclick. The double
  // click then adds only itemdbclick and itemactivate.
  QTest::mouseClick(tree->GetItemAt(1)->GetWidget(), Qt::LeftButton);
  QTest::mouseDClick(tree->GetItemAt(1)->GetWidget(), Qt::LeftButton);
  EXPECT_EQ(window.events, (std::vector<std::string>{"itemselect:treeScene", "itemclick:cid-a",
                                                     "itemdbclick:cid-a", "itemactivate:cid-a"}));

  // Collapsing hides the children; the flat list keeps them.
  folder->SetExpand(false);
  // Collapsing hides the child's widget, but GetItemAt(1) still returns the child.
  EXPECT_TRUE(tree->GetItemAt(1)->GetWidget()->isHidden());
  folder->SetExpand(true);
  EXPECT_FALSE(tree->GetItemAt(1)->GetWidget()->isHidden());

  // Removing a node removes it alone; clearing removes everything.
  EXPECT_TRUE(tree->Remove(b));
  // Removing cid-b takes the flat count from 4 to 3 and the folder's children from 3 to 2.
  EXPECT_EQ(tree->GetCount(), 3);
  EXPECT_EQ(folder->GetCountChild(), 2);
  tree->RemoveAll();
  EXPECT_EQ(tree->GetCount(), 0);
  // Once cleared, the removed names no longer resolve.
  EXPECT_EQ(window.FindControl("cid-a"), nullptr);
}

// Building a tree costs row placements in proportion to its nodes (a
// rebuild per added node made it quadratic), whichever way it is built, and
// the rows come out in tree order.
TEST_F(SkinWindowTest, BuildingATreeCostsRowsLinearInItsNodes) {
  auto* tree = window.FindControl<TreeView>("treeScene");
  // Each call makes a new expanded node whose name and text are both the given string.
  auto node = [](const std::string& name) {
    auto* n = new TreeNode;
    n->SetAttribute("name", name);
    n->SetAttribute("text", name);
    n->SetAttribute("defaultexpand", "true");
    return n;
  };
  // The tree holds kNodes + 3 rows: the 1000 children, the folder, other and the grandchild. The
  // bound below is 2 × 1003 = 2006 placements.
  constexpr int kNodes = 1000;
  struct Build {
    const char* name;
    bool folderFirst;  // the folder is in the tree before its children are added
  };
  // The same shape is built two ways: with the folder in the tree before its children are added,
  // and with it added only afterwards. RemoveAll clears the tree between the two builds.
  for (const Build& build : {Build{"attached folder", true}, Build{"detached folder", false}}) {
    SCOPED_TRACE(build.name);
    tree->RemoveAll();
    // Placements are counted as a difference from here, so earlier work in the window does not
    // count.
    const size_t before = tree->GetRowPlacements();
    TreeNode* folder = node("folder");
    TreeNode* other = node("other");
    if (build.folderFirst) {
      ASSERT_TRUE(tree->Add(folder));
      ASSERT_TRUE(tree->Add(other));
    }
    for (int i = 0; i < kNodes; ++i) ASSERT_TRUE(folder->Add(node("cid-" + std::to_string(i))));
    // A child of a child, added last, goes right under its parent.
    ASSERT_TRUE(folder->GetChildNode(1)->Add(node("grandchild")));
    if (!build.folderFirst) {
      ASSERT_TRUE(tree->Add(folder));
      ASSERT_TRUE(tree->Add(other));
    }
    // A full rebuild in both build orders, so the count covers it too.
    tree->RebuildRows();
    const size_t placements = tree->GetRowPlacements() - before;
    EXPECT_LE(placements, size_t{2} * (kNodes + 3));
    ASSERT_EQ(tree->GetCount(), kNodes + 3);
    EXPECT_EQ(tree->GetItemAt(0), folder);
    EXPECT_EQ(tree->GetItemAt(2)->GetName(), "cid-1");
    EXPECT_EQ(tree->GetItemAt(3)->GetName(), "grandchild");
    EXPECT_EQ(tree->GetItemAt(4)->GetName(), "cid-2");
    // The last child, cid-999, is at row 1001, and other is last at row 1002.
    EXPECT_EQ(tree->GetItemAt(kNodes + 1)->GetName(), "cid-" + std::to_string(kNodes - 1));
    EXPECT_EQ(tree->GetItemAt(kNodes + 2), other);
    // A row is three widgets (the row, its folder button and its label),
    // and a child's text stands one indent right of its parent's.
    EXPECT_LE(tree->GetViewport()->findChildren<QWidget*>().size(), 3 * (kNodes + 3) + 8);
    Pump();
    // A child's label stands 16 pixels right of its parent's label: one indent.
    EXPECT_EQ(tree->GetItemAt(1)->GetWidget()->findChild<Label*>()->x() -
                  folder->GetWidget()->findChild<Label*>()->x(),
              16);
    // The widgets stand in the same order as the rows.
    for (int i = 1; i < tree->GetCount(); ++i)
      ASSERT_LT(tree->GetItemAt(i - 1)->GetWidget()->y(), tree->GetItemAt(i)->GetWidget()->y()) << i;
    // Rebuilding rows that are all in place and shown lays out nothing again.
    const size_t shownUpdates = tree->GetShownRowUpdates();
    // A second rebuild with nothing changed must not update any shown row.
    tree->RebuildRows();
    EXPECT_EQ(tree->GetShownRowUpdates(), shownUpdates);
    folder->SetExpand(false);
    tree->RebuildRows();
    // After collapsing and rebuilding, the children are not visible, while the folder's sibling
    // other still is.
    EXPECT_FALSE(tree->GetItemAt(1)->GetWidget()->isVisible());
    EXPECT_TRUE(other->GetWidget()->isVisible());
    folder->SetExpand(true);
  }
}

TEST_F(SkinWindowTest, ImageSliderTracksTheMouseAcrossItsTrack) {
  auto* slider = window.FindControl<Slider>("slider");
  // thumbsize takes "width,height"; a single number is refused just below.
  ASSERT_TRUE(slider->SetAttribute("thumbimage", "file='img/dot.png' source='0,0,16,16'"));
  ASSERT_TRUE(slider->SetAttribute("thumbsize", "10,10"));
  EXPECT_FALSE(slider->SetAttribute("thumbsize", "10"));
  // Width 110 with a 10-pixel thumb puts the thumb centres at x 5 and x 105, a 100-pixel travel
  // for values 0 to 100.
  slider->SetAttribute("width", "110");
  slider->SetMinValue(0);
  slider->SetMaxValue(100);
  // Half a thumb at each end maps to the ends; in between, linear.
  const std::pair<int, int> cases[] = {{0, 0}, {5, 0}, {6, 1}, {55, 50}, {104, 99}, {105, 100}, {300, 100}};
  for (auto [x, value] : cases) EXPECT_EQ(slider->ValueFromX(x), value) << x;
  slider->SetValue(50);
  // Value 50 puts the thumb's left edge at 50/100 of the 100-pixel travel, which is x 50.
  EXPECT_EQ(slider->GetThumbRect().left(), 50);
  EXPECT_EQ(slider->GetThumbRect().size(), QSize(10, 10));
  window.events.clear();
  // A press sets the value to the pressed point at once (x 5 gives 0), but sends no notification
  // yet.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_EQ(slider->GetValue(), 0);
  // The release at x 55 sets 50. The whole press and release gives exactly one valuechanged.
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(55, 10));
  EXPECT_EQ(slider->GetValue(), 50);
  EXPECT_EQ(window.events, std::vector<std::string>{"valuechanged:slider"});  // once, on release
}

TEST_F(SkinWindowTest, TabLayoutAndContainers) {
  auto* tabs = window.FindControl<TabLayout>("tabs");
  ASSERT_EQ(tabs->GetCount(), 2);
  // Index 1 of two pages is valid. Index 2 is out of range and leaves the selection at 1.
  EXPECT_TRUE(tabs->SelectItem(1));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  Control* page = window.BuildControl("SampleRow.xml");
  // Inserting in front of the shown page moves it from index 1 to 2, and the current selection
  // follows it.
  ASSERT_TRUE(tabs->AddAt(page, 0));
  EXPECT_EQ(tabs->GetItemAt(0), page);
  EXPECT_EQ(tabs->GetCurSel(), 2);  // the shown page stays shown

  auto* box = window.FindControl<Container>("statusBar");
  auto* extra = new Label;
  extra->SetName("extra");
  // statusBar starts with one child; inserting at the front makes two.
  ASSERT_TRUE(box->AddAt(extra, 0));
  EXPECT_EQ(box->GetItemAt(0), extra);
  EXPECT_EQ(box->GetCount(), 2);
  // Turning off child mouse input marks each child transparent to mouse events, including one
  // added just before.
  box->SetMouseChildEnabled(false);
  EXPECT_TRUE(extra->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Removal also drops the control from the window's name lookup.
  EXPECT_TRUE(box->Remove(extra));
  EXPECT_EQ(window.FindControl("extra"), nullptr);
}

TEST_F(SkinWindowTest, ImagesAreLoadedOnceAndBothSlashesWork) {
  ImageCache& cache = ImageCache::Instance();
  // before is taken after Clear, so the count differences below come only from these calls.
  cache.Clear();
  const int before = cache.LoadCount();
  // The backslash and slash spellings of one path share an entry: two Gets, one load.
  EXPECT_NE(cache.Get(R"(img\dot.png)"), nullptr);
  EXPECT_NE(cache.Get("img/dot.png"), nullptr);
  EXPECT_EQ(cache.LoadCount(), before + 1);
  // The missing file costs one load for both Gets, since the count goes from before + 1 to before
  // + 2. The failed lookup is remembered.
  EXPECT_EQ(cache.Get("img/missing.png"), nullptr);
  EXPECT_EQ(cache.Get("img/missing.png"), nullptr);
  EXPECT_EQ(cache.LoadCount(), before + 2);
}

// ---- Closing, modal runs, destruction ----

TEST(WindowLifecycle, CloseButtonEscapeAndVetoes) {
  UseTestData();
  // Each row makes a fresh window, fires its action from a zero-delay timer inside the modal loop,
  // and expects ShowModal's result. Rows expecting 0 must stay open until a close with 99 comes
  // 200 ms later.
  const struct {
    const char* what;
    bool keepOnEscape;
    bool veto;
    std::function<void(SampleWindow&)> act;
    int expected;  // modal result; 0: still open
  } cases[] = {
      {"closebtn", false, false,
       [](SampleWindow& w) { QTest::mouseClick(w.FindControl<Button>("closebtn"), Qt::LeftButton); }, 2},
      {"Escape", false, false, [](SampleWindow& w) { QTest::keyClick(w.GetHostWidget(), Qt::Key_Escape); }, 2},
      {"Escape overridden", true, false,
       [](SampleWindow& w) { QTest::keyClick(w.GetHostWidget(), Qt::Key_Escape); }, 0},
      {"close with a result", false, false, [](SampleWindow& w) { w.Close(7); }, 7},
      {"close vetoed", false, true, [](SampleWindow& w) { w.Close(1); }, 0},
      {"system close", false, false, [](SampleWindow& w) { w.GetHostWidget()->close(); }, 2},
      {"posted WM_CLOSE from another thread", false, false,
       [](SampleWindow& w) {
         // The handle is copied out so the other thread uses only it, never the window object.
         WindowHandle h = w.GetHWND();
         // The close is posted from another thread and joined at once. It arrives through the
         // queue, and its wParam of 1 becomes the modal result.
         std::thread([h] { PostMessage(h, WM_CLOSE, 1, 0); }).join();
       },
       1},
  };
  for (const auto& c : cases) {
    SampleWindow window;
    window.keepOnEscape = c.keepOnEscape;
    window.vetoClose = c.veto;
    ASSERT_NE(window.Create(nullptr, "x"), 0u);
    int result = 0;
    // A zero-delay timer fires only after ShowModal's loop has started, so the action happens
    // during the modal run.
    QTimer::singleShot(0, [&] { c.act(window); });
    // For rows that must leave the window open, this later close clears the veto first. Without it
    // the loop would never end.
    if (c.expected == 0) QTimer::singleShot(200, [&] { window.vetoClose = false; window.Close(99); });
    result = window.ShowModal();
    // The close button, Escape and a system close all give 2.
    EXPECT_EQ(result, c.expected == 0 ? 99 : c.expected) << c.what;
    // Every row ends with the window gone, vetoed rows included, once the fallback close has run.
    EXPECT_FALSE(window.IsWindowAlive()) << c.what;
  }
}

TEST(WindowLifecycle, DestroyOrderAndSelfDeletingPopup) {
  UseTestData();
  std::vector<std::string> order;
  SampleWindow window;
  ASSERT_NE(window.Create(nullptr, "x"), 0u);
  const WindowHandle handle = window.GetHWND();
  // A running timer, which must be gone once the window is destroyed.
  window.SetTimer(1, 5);
  window.onDestroy = [&] { order.push_back("destroy"); };
  window.onFinal = [&] { order.push_back("final"); };
  // Close(3) takes effect from the queue, so the handle is still valid on the next line.
  window.Close(3);
  EXPECT_TRUE(IsWindow(handle));  // closing takes effect from the queue
  ASSERT_TRUE(PumpUntil([&] { return !window.IsWindowAlive(); }));
  // The destroy hook runs before the final hook.
  EXPECT_EQ(order, (std::vector<std::string>{"destroy", "final"}));
  EXPECT_TRUE(window.destroyedWithControls);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(window.HasTimer(1));
  // The object may be created again (a login window shown after sign-out).
  EXPECT_NE(window.Create(nullptr, "x"), 0u);
  EXPECT_NE(window.GetHWND(), handle);

  // A popup deletes itself once gone; focus loss closes it with result 2.
  struct Popup : PopupWindow {
    std::string GetWindowClassName() const override { return "Popup"; }
    std::string GetSkinFile() const override { return "SampleRow.xml"; }
    ~Popup() override { *gone = true; }
    bool* gone = nullptr;
  };
  bool gone = false;
  auto* popup = new Popup;
  popup->gone = &gone;
  // The popup is owned by window and never deleted by the test.
  ASSERT_NE(popup->Create(&window, "menu"), 0u);
  // Framed: one pixel of border colour round the skin's own ground.
  const QImage framed = popup->GetHostWidget()->grab().toImage();
  const QWidget* root = popup->FindControl("row")->GetWidget();
  // The pixels at the middle of the left edge and the middle of the bottom edge are the frame
  // colour.
  EXPECT_EQ(framed.pixelColor(0, framed.height() / 2), QColor::fromRgba(Window::kFrameArgb));
  EXPECT_EQ(framed.pixelColor(framed.width() / 2, framed.height() - 1), QColor::fromRgba(Window::kFrameArgb));
  // The skin root sits at (1, 1), inside the one-pixel frame.
  EXPECT_EQ(root->pos(), QPoint(1, 1));
  // (-500, 100000) is far off screen, so the popup must be moved until its top-left and bottom lie
  // in the available area.
  popup->ShowAt(-500, 100000);  // kept inside the work area
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.contains(popup->GetWindowRect().topLeft()));
  EXPECT_LE(popup->GetWindowRect().bottom(), area.bottom());
  // WM_KILLFOCUS is sent directly. The popup then closes and deletes itself, which sets gone.
  popup->SendMessage(WM_KILLFOCUS, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return gone; }));
}

// A popup menu as the client writes them: items from the skin, texts set at
// start, an item click posts to the owner and closes the menu.
TEST(WindowLifecycle, MenuItemsFromTheSkinNotifyItemClick) {
  UseTestData();
  SampleWindow owner;
  ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
  struct Menu : PopupWindow {
    std::string GetWindowClassName() const override { return "SampleMenu"; }
    std::string GetSkinFile() const override { return "SampleMenu.xml"; }
    // InitWindow runs after the skin is built, so it can find controls by name. The texts set here
    // are read back through the list below.
    void InitWindow() override {
      FindControl("menuKeep")->SetAttribute("text", "Save");
      FindControl("menuCancel")->SetAttribute("text", "Cancel");
    }
    void Notify(Notification& msg) override {
      if (msg.type == "itemclick") {
        // Posts one of two user messages to the owner's handle depending on which item was
        // clicked, then closes the menu.
        PostMessage(owner, msg.sender->GetName() == "menuKeep" ? WM_USER + 21 : WM_USER + 26, 0, 0);
        Close(1);
      }
    }
    WindowHandle owner = 0;
  };
  auto* menu = new Menu;
  menu->owner = owner.GetHWND();
  ASSERT_NE(menu->Create(&owner, "HistorySliderMenu"), 0u);
  auto* list = menu->FindControl<List>("menuList");
  ASSERT_EQ(list->GetCount(), 2);
  // Item 1 is menuCancel, and its text is the one InitWindow set.
  EXPECT_EQ(list->GetItemAt(1)->GetText(), "Cancel");
  EXPECT_EQ(list->GetItemAt(0)->GetFixedHeight(), 30);
  menu->ShowAt(10, 10);
  const WindowHandle menuHandle = menu->GetHWND();
  // Clicking item 0, which is menuKeep, should post WM_USER + 21 and close the menu.
  QTest::mouseClick(list->GetItemAt(0)->GetWidget(), Qt::LeftButton);
  // Both the menu's removal and the owner's message go through the queue, so the wait is for both.
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menuHandle) && !owner.messages.empty(); }));
  EXPECT_EQ(owner.messages[0].msg, WM_USER + 21);
}

// A popup stays while the focus moves without a click (a window manager
// whose focus follows the pointer moves it as the popup appears); a press
// on another window reaches the popup, which has the pointer, and closes
// it, naming the window pressed.
TEST(WindowLifecycle, APopupStaysAsTheFocusMovesAndAPressOutsideItClosesIt) {
  UseTestData();
  SampleWindow owner;
  ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
  owner.ShowWindow();
  struct Menu : PopupWindow {
    std::string GetWindowClassName() const override { return "Menu"; }
    std::string GetSkinFile() const override { return "SampleRow.xml"; }
    // Records the wParam of any WM_KILLFOCUS reaching this handler, so the test can tell whether
    // focus loss was reported, and to which window.
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM, bool&) override {
      if (msg == WM_KILLFOCUS) *focusTo = w;
      return 0;
    }
    ~Menu() override { *gone = true; }
    bool* gone = nullptr;
    WPARAM* focusTo = nullptr;
  };
  bool gone = false;
  // 12345 stays unchanged if no WM_KILLFOCUS reaches the handler.
  WPARAM focusTo = 12345;
  auto* menu = new Menu;
  menu->gone = &gone;
  menu->focusTo = &focusTo;
  ASSERT_NE(menu->Create(&owner, "menu"), 0u);
  menu->ShowAt(50, 50);
  ASSERT_TRUE(PumpUntil([&] { return menu->IsVisible(); }));
  owner.ShowWindow(true, true);  // the focus handed over without a click
  // A focus loss with no press: the popup must stay, and no WM_KILLFOCUS reaches the handler.
  menu->FocusLost();             // as the window system would report it
  Pump();
  EXPECT_FALSE(gone);
  EXPECT_EQ(focusTo, 12345u);

  QWindow* ownerWindow = owner.GetHostWidget()->windowHandle();
  ASSERT_NE(ownerWindow, nullptr);
  // A real press on the owner's QWindow at (5, 5). It closes the popup, and the owner's handle
  // arrives as the wParam.
  QTest::mouseClick(ownerWindow, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(PumpUntil([&] { return gone; }));
  EXPECT_EQ(focusTo, owner.GetHWND());
}

// A menu closing with the keys hands them to its owner at once, before the
// window system says so: a box opened right after finds the window to give
// the keys back to when it goes.
TEST(WindowLifecycle, AClosingMenuHandsTheKeysToItsOwnerAtOnce) {
  UseTestData();
  SampleWindow owner;
  ASSERT_NE(owner.Create(nullptr, "owner"), 0u);
  owner.ShowWindow();
  struct Menu : PopupWindow {
    std::string GetWindowClassName() const override { return "Menu"; }
    std::string GetSkinFile() const override { return "SampleRow.xml"; }
  };
  auto* shown = new Menu;
  ASSERT_NE(shown->Create(&owner, "menu"), 0u);
  shown->ShowAt(50, 50);
  // The wait lasts until the menu is active, so it holds the keys before it closes.
  ASSERT_TRUE(PumpUntil([&] { return shown->GetHostWidget()->isActiveWindow(); }));
  // The check on the next line runs straight after, with no pumping in between.
  shown->SendMessage(WM_CLOSE, 1, 0);  // gone now, not from the queue
  EXPECT_EQ(WindowWithTheKeys(), owner.GetHostWidget());
  owner.ShowWindow(false);
  // Once the owner is hidden, the keys must no longer be with it.
  EXPECT_NE(WindowWithTheKeys(), owner.GetHostWidget()) << "a hidden owner has no keys";
}

TEST(WindowLifecycle, DeletingAnOpenWindowEndsItsModalLoopAndItsMessages) {
  UseTestData();
  auto* inner = new SampleWindow;
  ASSERT_NE(inner->Create(nullptr, "x"), 0u);
  bool hooks = false;
  inner->onDestroy = [&] { hooks = true; };
  const WindowHandle handle = inner->GetHWND();
  // The window is deleted from a timer while its modal loop runs. ShowModal then returns 0 and the
  // handle is gone.
  QTimer::singleShot(0, [&] { delete inner; });
  EXPECT_EQ(inner->ShowModal(), 0);
  EXPECT_FALSE(IsWindow(handle));
  // onDestroy did not run, because the destruction came from delete.
  EXPECT_FALSE(hooks);  // no virtual hooks run from a destructor
}

TEST(WindowLifecycle, NestedModalLoopsReturnTheirOwnResults) {
  UseTestData();
  SampleWindow outer;
  SampleWindow inner;
  ASSERT_NE(outer.Create(nullptr, "outer"), 0u);
  int innerResult = 0;
  bool outerAliveAfterInner = false;
  // inner is created, run modally and closed with 11, all within outer's loop. outer is closed
  // with 5 only after inner's loop has returned.
  QTimer::singleShot(0, [&] {
    ASSERT_NE(inner.Create(&outer, "inner"), 0u);
    inner.CenterWindow();
    // This is queued before inner.ShowModal, so it fires inside inner's loop.
    QTimer::singleShot(0, [&] { inner.Close(11); });
    innerResult = inner.ShowModal();
    outerAliveAfterInner = outer.IsWindowAlive();
    outer.Close(5);
  });
  EXPECT_EQ(outer.ShowModal(), 5);
  EXPECT_EQ(innerResult, 11);
  // Closing inner did not end or destroy outer.
  EXPECT_TRUE(outerAliveAfterInner);
}

TEST(WindowPlacement, CentredOverTheParentAndDraggedByTheCaption) {
  UseTestData();
  SampleWindow parent;
  SampleWindow child;
  child.skinFile = "SampleRow.xml";
  ASSERT_NE(parent.Create(nullptr, "p"), 0u);
  parent.ShowWindow();
  parent.MoveWindow(40, 30);
  ASSERT_NE(child.Create(&parent, "c"), 0u);
  // Centred means the two window centres are equal.
  child.CenterWindow();
  EXPECT_EQ(child.GetWindowRect().center(), parent.GetWindowRect().center());
  // A press in the skin's caption area (the top 32 pixels) drags the window.
  QWidget* host = parent.GetHostWidget();
  const QPoint start = parent.GetWindowRect().topLeft();
  // The press at y 10 is inside the caption. The move to (230, 25) is an offset of (30, 15), which
  // the window's top-left follows.
  QTest::mousePress(host, Qt::LeftButton, {}, QPoint(200, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(230, 25), host->mapToGlobal(QPointF(230, 25)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(host, &move);
  QTest::mouseRelease(host, Qt::LeftButton, {}, QPoint(230, 25));
  EXPECT_EQ(parent.GetWindowRect().topLeft(), start + QPoint(30, 15));
  // Below the caption nothing moves.
  QTest::mousePress(host, Qt::LeftButton, {}, QPoint(200, 150));
  QMouseEvent move2(QEvent::MouseMove, QPointF(260, 170), host->mapToGlobal(QPointF(260, 170)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(host, &move2);
  QTest::mouseRelease(host, Qt::LeftButton, {}, QPoint(260, 170));
  EXPECT_EQ(parent.GetWindowRect().topLeft(), start + QPoint(30, 15));
}

// A fixed window keeps its size against a resize, and one taller and wider
// than the screen (a scaled display) is centred with its caption on screen.
TEST(WindowPlacement, FixedSizeAndKeptOnScreen) {
  UseTestData();
  SampleWindow window;
  ASSERT_NE(window.Create(nullptr, "w"), 0u);
  QWidget* host = window.GetHostWidget();
  const QSize drawn = host->size();
  // FixSize pins the minimum and maximum to the drawn size, so the resize to 1920 by 1080 below
  // changes nothing.
  window.FixSize();
  EXPECT_EQ(host->minimumSize(), drawn);
  EXPECT_EQ(host->maximumSize(), drawn);
  host->resize(1920, 1080);
  EXPECT_EQ(host->size(), drawn);

  SampleWindow big;
  ASSERT_NE(big.Create(nullptr, "big"), 0u);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is 300 wider and 200 taller than the available area. Centring would put its
  // top-left off the area, so it is placed at the area's top-left, keeping the caption on screen.
  big.ResizeWindow(area.width() + 300, area.height() + 200);
  big.CenterWindow();
  EXPECT_EQ(big.GetWindowRect().topLeft(), area.topLeft());
  // One that fits is centred as before.
  big.ResizeWindow(area.width() / 2, area.height() / 2);
  big.CenterWindow();
  EXPECT_EQ(big.GetWindowRect().center(), area.center());
}

TEST(WindowLifecycle, QuitEndsEveryModalLoopAndMinimiseButtonMinimises) {
  UseTestData();
  SampleWindow outer;
  SampleWindow inner;
  ASSERT_NE(outer.Create(nullptr, "outer"), 0u);
  ASSERT_NE(inner.Create(&outer, "inner"), 0u);
  int innerResult = -5;
  QTimer::singleShot(0, [&] {
    // PostQuitMessage from another thread, queued to fire inside inner's loop. Both inner's and
    // outer's loops then return 0.
    QTimer::singleShot(0, [] { std::thread([] { PostQuitMessage(0); }).join(); });
    innerResult = inner.ShowModal();
  });
  EXPECT_EQ(outer.ShowModal(), 0);
  EXPECT_EQ(innerResult, 0);
  EXPECT_TRUE(outer.IsWindowAlive());  // the windows stay; only the loops end

  outer.ShowWindow();
  // minbtn is a skin button. Clicking it minimises the host widget but does not close the window.
  QTest::mouseClick(outer.FindControl<Button>("minbtn"), Qt::LeftButton);
  EXPECT_TRUE(PumpUntil([&] { return outer.GetHostWidget()->isMinimized(); }));
  EXPECT_TRUE(outer.IsWindowAlive());
}

TEST(WindowPlacement, ShadowFollowsItsWindowAndGoesWithIt) {
  UseTestData();
  SampleWindow window;
  WindowShadow shadow;
  // Create before the window exists returns false.
  EXPECT_FALSE(shadow.Create(&window));  // no window yet
  ASSERT_NE(window.Create(nullptr, "s"), 0u);
  ASSERT_TRUE(shadow.Create(&window));
  shadow.SetSize(6);
  // 300 is clamped to 255.
  shadow.SetDarkness(300);
  EXPECT_EQ(shadow.GetDarkness(), 255);
  window.ShowWindow();
  window.MoveWindow(100, 80);
  QWidget* ring = shadow.GetShadowWidget();
  ASSERT_TRUE(PumpUntil([&] { return ring->isVisible(); }));
  // The ring is the window rect grown by the shadow size, 6, on every side.
  EXPECT_EQ(ring->geometry(), window.GetWindowRect().adjusted(-6, -6, 6, 6));
  EXPECT_TRUE(ring->testAttribute(Qt::WA_TranslucentBackground));
  // Hiding the window hides the ring with it.
  window.ShowWindow(false);
  EXPECT_FALSE(ring->isVisible());
  window.Close();
  ASSERT_TRUE(PumpUntil([&] { return !window.IsWindowAlive(); }));
  // Once the window is gone, the shadow no longer has a widget.
  EXPECT_EQ(shadow.GetShadowWidget(), nullptr);
}

TEST(WindowLifecycle, DestroyingTheParentDestroysItsPopups) {
  UseTestData();
  SampleWindow parent;
  SampleWindow child;
  ASSERT_NE(parent.Create(nullptr, "p"), 0u);
  ASSERT_NE(child.Create(&parent, "c"), 0u);
  bool childDestroyed = false;
  child.onDestroy = [&] { childDestroyed = true; };
  // Closing the parent also destroys its child window, running the child's onDestroy.
  parent.Close(1);
  ASSERT_TRUE(PumpUntil([&] { return !parent.IsWindowAlive(); }));
  EXPECT_TRUE(childDestroyed);
  EXPECT_FALSE(child.IsWindowAlive());
}

TEST(WindowKeys, PreFilterSeesKeysFirstAndCharactersReachHandlers) {
  UseTestData();
  struct KeyWindow : SampleWindow {
    // Records every message that reaches the handler, and claims and counts each one whose wParam
    // is VK_RETURN.
    LRESULT MessageHandler(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
      seen.push_back({msg, w, l});
      if (w == VK_RETURN) {
        handled = true;
        ++returns;
      }
      return 0;
    }
    std::vector<Message> seen;
    int returns = 0;
  } window;
  ASSERT_NE(window.Create(nullptr, "k"), 0u);
  window.ShowWindow();
  auto* edit = window.FindControl<Edit>("editUser");
  edit->setFocus();
  // Return: the key-down and the key-up each reach the pre-filter; nothing closes.
  QTest::keyClick(edit, Qt::Key_Return);
  // Both Return's key-down and key-up reach the handler, hence 2.
  EXPECT_EQ(window.returns, 2);
  EXPECT_TRUE(window.IsWindowAlive());
  // A character: WM_KEYDOWN, WM_CHAR to the handler, then it reaches the edit.
  window.messages.clear();
  // onMessage swallows WM_CHAR only for 'x', so typing "ax" leaves "a" in the edit.
  window.onMessage = [](UINT msg, WPARAM w, LPARAM, bool& handled) {
    if (msg == WM_CHAR && w == 'x') handled = true;  // swallowed before the edit
  };
  QTest::keyClicks(edit, "ax");
  EXPECT_EQ(edit->GetText(), "a");
  std::vector<UINT> kinds;
  for (const auto& m : window.messages) kinds.push_back(m.msg);
  // Each character gives key-down, char and key-up, in that order.
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  // The key-down wParam is the upper-case key code 'A', while WM_CHAR carries the lower-case
  // character.
  EXPECT_EQ(window.messages[0].wParam, WPARAM('A'));
  // Alt+F4 carries the Alt bit in lParam.
  window.seen.clear();
  QTest::keyClick(edit, Qt::Key_F4, Qt::AltModifier);
  auto f4 = std::find_if(window.seen.begin(), window.seen.end(),
                         [](const SampleWindow::Message& m) { return m.msg == WM_KEYDOWN && m.wParam == VK_F4; });
  ASSERT_NE(f4, window.seen.end());
  // kKeyAltDown is the lParam bit that marks Alt held with the key.
  EXPECT_TRUE(f4->lParam & kKeyAltDown);
}

// Writes the sample window to the build folder for a person to look at.
TEST_F(SkinWindowTest, ScreenshotForReview) {
  auto* tree = window.FindControl<TreeView>("treeScene");
  auto* folder = new TreeNode;
  folder->SetAttribute("text", "Default");
  tree->Add(folder);
  for (const char* cid : {"cam-0001", "cam-0002(Off-line)"}) {
    auto* node = new TreeNode;
    node->SetText(cid);
    folder->Add(node);
  }
  tree->SelectItem(1);
  auto* list = window.FindControl<List>("listMsg");
  for (int i = 0; i < 3; ++i) {
    Control* row = window.BuildControl("SampleRow.xml");
    // Each built row has a label with object name rowTitle, which gets a numbered title.
    dynamic_cast<QWidget*>(row)->findChild<QLabel*>("rowTitle")->setText(QString("Message %1").arg(i + 1));
    list->Add(row);
  }
  list->SelectItem(0);
  window.FindControl<Edit>("editUser")->SetText("user@example.com");
  window.FindControl<Edit>("editPasswd")->SetText("secret");
  window.FindControl<RichEdit>("editNote")->SetText("多行文本\nSecond line");
  window.FindControl<Label>("status")->SetText("Ready — 就绪 — Listo");
  Pump(50);
  // TAVRIN_UI_SCREENSHOT_DIR is a build-time macro naming the output folder.
  const QString path = QDir(TAVRIN_UI_SCREENSHOT_DIR).filePath("ui_sample_window.png");
  ASSERT_TRUE(window.GetHostWidget()->grab().save(path));
  // A saved file of nonzero size means the grab actually produced an image.
  EXPECT_TRUE(QFileInfo(path).size() > 0);
  EXPECT_EQ(list->GetCurSel(), 0);
  // Item 1 is the first child, cam-0001, because the folder is item 0.
  EXPECT_EQ(tree->GetItemAt(1)->GetText(), "cam-0001");
}

}  // namespace
}  // namespace tavrin::ui::testing
