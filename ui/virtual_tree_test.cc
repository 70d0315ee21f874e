// The tree that paints its rows from data: folders fold their deeper rows
// away (and the keys pass over them), disabled rows take no click, and a
// click or double click through the window notifies with the row's index.
#include "ui/virtual_tree.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "ui/ui_test_support.h"
#include "ui/window.h"
#include "ui/window_input_test_support.h"

namespace tavrin::ui {
namespace {

// A window holding only the tree, which records the tree's notifications.
class TreeWindow : public Window {
 public:
  std::string GetSkinFile() const override { return "Sample.xml"; }
  std::string GetWindowClassName() const override { return "TreeWindow"; }
  void Notify(Notification& msg) override {
    if (msg.sender == tree) seen.push_back(msg.type + " " + std::to_string(msg.wParam));
    Window::Notify(msg);
  }
  VirtualTree* tree = nullptr;
  std::vector<std::string> seen;
};

std::vector<TreeRow> Rows() {
  // folder a (b, c), folder d (e disabled), f
  auto row = [](const char* name, int depth, bool enabled = true) {
    TreeRow r;
    r.name = r.text = name;
    r.depth = depth;
    r.enabled = enabled;
    return r;
  };
  return {row("a", 0), row("b", 1), row("c", 1), row("d", 0), row("e", 1, false), row("f", 0)};
}

class VirtualTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseTestData();
    ASSERT_NE(window_.Create(nullptr, "tree"), 0u);
    window_.tree = new VirtualTree(window_.GetRoot()->GetWidget());
    window_.tree->setGeometry(0, 0, 200, 24 * 3);
    window_.tree->SetRows(Rows());
    window_.ShowWindow(true, false);
    testing::Pump();
  }
  QPoint At(int index) { return window_.tree->VisualRect(index).center(); }

  TreeWindow window_;
};

TEST_F(VirtualTreeTest, FoldersFoldTheirRowsAndTheKeysPassOverThem) {
  VirtualTree* tree = window_.tree;
  EXPECT_TRUE(tree->IsFolder(0));
  EXPECT_FALSE(tree->IsFolder(2));
  EXPECT_EQ(tree->FindRow("e"), 4);
  EXPECT_GT(tree->GetVerticalScrollBar()->maximum(), 0);  // six rows in a view of three
  tree->SetExpand(0, false);
  EXPECT_TRUE(tree->VisualRect(1).isEmpty());
  EXPECT_TRUE(tree->VisualRect(2).isEmpty());
  EXPECT_EQ(tree->VisualRect(3).top(), tree->GetRowHeight());
  tree->SelectItem(0, true, false);  // and the keyboard focus
  testing::KeyInWindow(tree->GetViewport(), Qt::Key_Down);
  EXPECT_EQ(tree->GetCurSel(), 3);
  testing::KeyInWindow(tree->GetViewport(), Qt::Key_Up);
  EXPECT_EQ(tree->GetCurSel(), 0);
  tree->SetExpand(0, true);
  EXPECT_EQ(tree->VisualRect(3).top(), 3 * tree->GetRowHeight());
}

TEST_F(VirtualTreeTest, ClicksThroughTheWindowNotifyWithTheRowAndDisabledRowsTakeNone) {
  VirtualTree* tree = window_.tree;
  testing::ClickInWindow(tree->GetViewport(), At(1));
  EXPECT_EQ(tree->GetCurSel(), 1);
  testing::DoubleClickInWindow(tree->GetViewport(), At(2));
  EXPECT_EQ(tree->GetCurSel(), 2);
  EXPECT_EQ(window_.seen, (std::vector<std::string>{"itemselect 1", "itemclick 1", "itemselect 2", "itemclick 2",
                                                     "itemdbclick 2", "itemactivate 2"}));
  window_.seen.clear();
  tree->EnsureVisible(5);
  testing::ClickInWindow(tree->GetViewport(), At(4));  // disabled
  EXPECT_EQ(tree->GetCurSel(), 2);
  EXPECT_TRUE(window_.seen.empty());
  testing::ClickInWindow(tree->GetViewport(), At(5));
  EXPECT_EQ(tree->GetCurSel(), 5);
  ASSERT_TRUE(tree->GetViewport()->rect().contains(tree->VisualRect(5)));
}

}  // namespace
}  // namespace tavrin::ui
