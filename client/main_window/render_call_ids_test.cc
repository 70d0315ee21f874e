// RenderCallIds: an id is made once per device and kept, is never 0, and a
// forgotten device draws under a new one.
#include "client/main_window/render_call_ids.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin {
namespace {

TEST(RenderCallIdsTest, EachDeviceKeepsItsOwnNonZeroIdUntilForgotten) {
  RenderCallIds ids;
  EXPECT_EQ(ids.Of("a"), 0);
  const int a = ids.Take("a");
  EXPECT_NE(a, 0);
  EXPECT_EQ(ids.Take("a"), a);
  EXPECT_EQ(ids.Of("a"), a);
  EXPECT_NE(ids.Take("b"), a);
  ids.Forget("a");
  EXPECT_EQ(ids.Of("a"), 0);
  EXPECT_NE(ids.Take("a"), 0);
  std::set<int> seen;
  for (int i = 0; i < 100; ++i) {
    const int id = ids.Take("cam" + std::to_string(i));
    EXPECT_GT(id, 0);
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 90u) << "ids repeat across devices";
}

}  // namespace
}  // namespace tavrin
