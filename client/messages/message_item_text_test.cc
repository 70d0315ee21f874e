/*
 * Checks the list-item rules against fixed cases: share-account masking, the inclusive live-view
 * window, the local time text under a Berlin zone, the round trip of item user data through both
 * parsers, the oldest-row key kept by ShownTimes, scroll damping across a wrapping tick counter,
 * and how PhotoViewIndex steps and clamps.
 */
#include "client/messages/message_item_text.h"

#include <gtest/gtest.h>

#include "client/messages/photo_view_index.h"
#include "client/testing/scoped_time_zone.h"

namespace tavrin {
namespace {

TEST(MessageItemTextTest, ShareAccountMaskingTable) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"abcdef@x.com", "ab****@x.com"},
      {"a@longhost.com", "a****@long"},     // at most p + 4 characters from the at sign
      {"@hostname", "****@hos"},
      {"ab@c", "ab****@c"},
      {"13800138000", "138****8000"},       // 11 characters, no at sign
      {"1380013800", "1380013800"},         // 10 stay as they are
      {"", ""},
  };
  // Each row is checked separately, and the input is printed when a row fails.
  for (const Row& row : rows) EXPECT_EQ(MaskShareAccount(row.in), row.out) << row.in;
}

TEST(MessageItemTextTest, LiveWindowBoundaryAndTimeText) {
  // A message exactly 1800 seconds old still opens the live view; one second more does not.
  EXPECT_TRUE(OpensLiveView(1000, 1000 + 1800));
  EXPECT_FALSE(OpensLiveView(1000, 1000 + 1801));
  // A local clock behind the message time still counts as inside the window.
  EXPECT_TRUE(OpensLiveView(1000, 900));  // a clock behind the server

  ScopedTimeZone berlin("Europe/Berlin");
  // The seconds of 07:08:09 are dropped from the text.
  EXPECT_EQ(MessageTimeText(1457158089), "03-05 07:08");
}

TEST(MessageItemTextTest, UserDataRoundTripsAndRejectsBadText) {
  // A user name and a device id may hold "|", the separator.
  const ItemUserData cases[] = {{"me@x", "C1", 1457158089}, {"me", "a|b", 1}, {"me", "|a", -7},
                                {"me", "a|", 2},            {"me|you", "a|b", 3}, {"me|", "||", 4}};
  for (const ItemUserData& data : cases) {
    SCOPED_TRACE(data.user + " " + data.cid);
    const auto back = ParseItemUserData(MakeItemUserData(data), data.user);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, data.user);
    EXPECT_EQ(back->cid, data.cid);
    EXPECT_EQ(back->time, data.time);
    // Without the user the time still reads right, even when the user or the cid holds "|",
    // because the time is what follows the last "|".
    EXPECT_EQ(ParseItemUserData(MakeItemUserData(data))->time, data.time) << "the time reads without the user";
    // Appending "x" makes the prefix check fail, because text[user.size()] is then "|" only for
    // the true user.
    EXPECT_EQ(ParseItemUserData(MakeItemUserData(data), data.user + "x"), std::nullopt) << "another user's item";
  }
  EXPECT_EQ(ParseItemUserData("me|a|b|5")->cid, "a|b");
  // "me|5" has no second separator, "me||5" has an empty cid, "me|c|" has an empty time, and the
  // other texts do not start with "me|".
  for (const char* bad : {"me|5", "me||5", "me|c|", "mex|c|5", "m|c|5", "|c|5"}) {
    EXPECT_EQ(ParseItemUserData(bad, "me"), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseItemUserData("|c|5", ""), std::nullopt);
  EXPECT_EQ(ParseItemUserData("u|c|-5")->time, -5);
  EXPECT_EQ(ParseItemUserData("u|c|5|x"), std::nullopt);
  // "u|c|99999999999999999999" overflows int64_t, so from_chars reports an error and the text is
  // refused.
  for (const char* bad : {"", "u", "u|c", "|c|5", "u||5", "u|c|", "u|c|0", "u|c|12x", "u|c|99999999999999999999"}) {
    EXPECT_EQ(ParseItemUserData(bad), std::nullopt) << bad;
  }
}

TEST(MessageItemTextTest, EmptyCentreAsksForEverythingAndReopeningStartsOver) {
  ShownTimes shown;
  EXPECT_TRUE(shown.Empty());
  // With nothing noted, oldest_ is the int64_t maximum, whose low 32 bits are 0xFFFFFFFF.
  EXPECT_EQ(shown.OlderQueryTime(), 0xFFFFFFFFu);
  shown.Note(5000, 1);
  shown.Note(3000, 9);
  // Of the three rows at 3000, the smallest id (4) is kept whatever order they are noted in.
  shown.Note(3000, 4);
  shown.Note(3000, 6);
  shown.Note(7000, 2);
  EXPECT_EQ(shown.Oldest(), 3000);
  EXPECT_EQ(shown.OldestId(), 4);
  EXPECT_EQ(shown.Newest(), 7000);
  EXPECT_EQ(shown.OlderQueryTime(), 3000u);
  shown.Reset();  // the window opened again
  EXPECT_TRUE(shown.Empty());
  shown.Note(6000);
  EXPECT_EQ(shown.OlderQueryTime(), 6000u);
}

TEST(MessageItemTextTest, ScrollQueriesAreDampedAcrossTickWrap) {
  ScrollQueryGate gate;
  EXPECT_TRUE(gate.Accept(0xFFFFF000u));
  // 0xFFFFF000 + 2999 wraps past zero, but the unsigned difference is still 2999, below the 3000
  // gap.
  EXPECT_FALSE(gate.Accept(0xFFFFF000u + 2999));  // wraps past zero
  // Accepting here moves the last tick, so the query one tick later is refused again.
  EXPECT_TRUE(gate.Accept(0xFFFFF000u + 3000));
  EXPECT_FALSE(gate.Accept(0xFFFFF000u + 3001));
}


TEST(PhotoViewIndexTest, StepsWithinThePicturesAndClosesPastTheEnds) {
  PhotoViewIndex camera(0, true);
  EXPECT_FALSE(camera.StepLeft());  // closes
  EXPECT_TRUE(camera.StepRight());
  EXPECT_TRUE(camera.StepRight());
  EXPECT_EQ(camera.PicturePath("/p/C/5/"), "/p/C/5/3.jpg");
  EXPECT_FALSE(camera.StepRight());  // closes
  EXPECT_TRUE(camera.StepLeft());
  EXPECT_EQ(camera.index(), 1);

  PhotoViewIndex bell(0, false);
  EXPECT_FALSE(bell.StepRight());
  EXPECT_EQ(bell.PicturePath(""), "");
  // Clamping leaves a camera view at index 2, the third picture.
  EXPECT_EQ(PhotoViewIndex(7, true).index(), 2);  // an index from outside is clamped
}

}  // namespace
}  // namespace tavrin
