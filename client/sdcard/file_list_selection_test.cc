// The export list's selection and eased wheel, without the widget.
#include "client/sdcard/file_list_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(FileListSelectionTest, OperationsTable) {
  // Each step: 'c' click, 'k' Ctrl+click, 'r' right click, 'a' Ctrl+A.
  struct Step {
    char op;
    int row;
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> rows;  // in selection order
    int current;
  } cases[] = {
      {"click replaces", {{'c', 2}, {'c', 0}}, {0}, 0},
      {"ctrl adds in order", {{'c', 3}, {'k', 1}, {'k', 2}}, {3, 1, 2}, 2},
      {"ctrl toggles a row out", {{'c', 3}, {'k', 1}, {'k', 3}}, {1}, 3},
      {"ctrl on the only row empties", {{'c', 1}, {'k', 1}}, {}, -1},
      {"right click keeps a multi-selection", {{'c', 0}, {'k', 2}, {'r', 0}}, {0, 2}, 0},
      {"right click elsewhere selects that row", {{'c', 0}, {'k', 2}, {'r', 1}}, {1}, 1},
      {"ctrl+a on none selects all", {{'a', 4}}, {0, 1, 2, 3}, 3},
      {"ctrl+a toggles each row", {{'c', 1}, {'a', 3}}, {0, 2}, 2},
      {"negative row clears", {{'c', 1}, {'c', -1}}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileListSelection s;
    for (const Step& step : c.steps) {
      if (step.op == 'c') s.Select(step.row, false);
      if (step.op == 'k') s.Select(step.row, true);
      if (step.op == 'r') s.RightClick(step.row);
      if (step.op == 'a') s.CtrlSelectAll(step.row);
    }
    EXPECT_EQ(c.rows, s.rows());
    EXPECT_EQ(c.current, s.current());
  }
}

TEST(FileListWheelTest, StepsAccumulateReverseHarderAndEaseToRest) {
  FileListWheel w;
  ASSERT_TRUE(w.Step(true));
  EXPECT_EQ(8, w.speed);
  EXPECT_EQ(10, w.steps);  // 5 * floor(sqrt(8))
  // A second step up before any tick: the full residual plus 8.
  w.Step(true);
  EXPECT_EQ(16, w.speed);
  EXPECT_EQ(20, w.steps);
  // Reversing adds 12 the other way.
  w.Step(false);
  EXPECT_EQ(4, w.speed);
  EXPECT_EQ(10, w.steps);
  // Speed is clamped.
  FileListWheel fast;
  for (int i = 0; i < 30; ++i) fast.Step(false);
  EXPECT_EQ(-100, fast.speed);
  EXPECT_EQ(50, fast.steps);

  // Ticks ease out: moves never grow, and it comes to rest within its steps.
  FileListWheel e;
  e.Step(true);
  e.Step(true);
  int last = e.speed, ticks = 0, total = 0;
  for (int move = e.Tick(); move != 0; move = e.Tick()) {
    EXPECT_LE(move, last);
    EXPECT_GT(move, 0);
    last = move;
    total += move;
    ASSERT_LT(++ticks, 21);
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(0, e.speed);
  EXPECT_EQ(0, e.steps);
  EXPECT_EQ(0, e.Residual());
}

}  // namespace
}  // namespace tavrin
