#include "client/main_window/live_view_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrin {
namespace {

TEST(LiveViewDebounce, IntervalAndWrap) {
  Debounce start(1000);
  EXPECT_TRUE(start.Accept(5000));
  EXPECT_FALSE(start.Accept(5999));
  EXPECT_TRUE(start.Accept(6000));
  // A refused call does not move the window; Ready only asks.
  EXPECT_FALSE(start.Ready(6500));
  EXPECT_FALSE(start.Accept(6500));
  EXPECT_TRUE(start.Ready(7000));
  EXPECT_TRUE(start.Accept(7000));
  // The tick counter wraps: 0xFFFFFF00 then 200 is 456 ms later.
  Debounce wrap(1500);
  EXPECT_TRUE(wrap.Accept(0xFFFFFF00u));
  EXPECT_FALSE(wrap.Accept(200));
  EXPECT_TRUE(wrap.Accept(1500));
  // The very first call is accepted even at tick 0.
  Debounce first(1000);
  EXPECT_TRUE(first.Accept(0));
}

TEST(LiveViewAudio, FourRows) {
  struct Row {
    const char* what;
    bool volume;
    AudioButtons before;
    AudioSwitch pc, device;
    bool volumeSelected, volumeEnabled, talkSpeaker, clickPhone;
  };
  const Row rows[] = {
      // mute while talking: both sides silent, the talk option is clicked off
      {"mute", true, {true, false, false, true}, {true, false, false}, {false, false, false}, true, false, false, true},
      {"mute, no talk", true, {true, true, true, true}, {true, false, false}, {false, false, false}, true, true, false,
       false},
      // unmute: the PC mike follows the talk option
      {"unmute, no talk", true, {false, true, true, false}, {true, false, true}, {false, true, true}, false, true,
       false, false},
      {"unmute, talking", true, {false, false, true, false}, {true, true, true}, {false, true, true}, false, true,
       false, false},
      // talk on remembers whether the speaker was on, then locks it on
      {"talk on, sound on", false, {false, false, true, false}, {true, true, true}, {false, true, true}, false, false,
       true, false},
      {"talk on, muted", false, {true, false, true, true}, {true, true, true}, {false, true, true}, false, false, false,
       false},
      // talk off restores the remembered speaker
      {"talk off, was on", false, {false, true, false, true}, {true, false, true}, {false, true, true}, false, true,
       true, false},
      {"talk off, was muted", false, {false, true, false, false}, {true, false, false}, {false, false, false}, true,
       true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const AudioPlan plan = PlanAudio(row.volume, row.before);
    EXPECT_EQ(plan.pc, row.pc);
    EXPECT_EQ(plan.device, row.device);
    EXPECT_EQ(plan.after.volumeSelected, row.volumeSelected);
    EXPECT_EQ(plan.after.volumeEnabled, row.volumeEnabled);
    EXPECT_EQ(plan.after.talkSpeaker, row.talkSpeaker);
    EXPECT_EQ(plan.clickPhone, row.clickPhone);
  }
}

DeviceInfo Device(const char* cid, int netType, int type = 1) {
  DeviceInfo device;
  device.cid = cid;
  device.type = type;
  device.status.netType = netType;
  return device;
}

TEST(LiveViewRollplay, NextDevice) {
  const std::vector<DeviceInfo> abc = {Device("A", 1), Device("off", 0), Device("B", 2), Device("gone", 3),
                                       Device("C", 1)};
  EXPECT_EQ(NextRollplayCid(abc, "C"), "A");
  EXPECT_EQ(NextRollplayCid(abc, "A"), "B");
  EXPECT_EQ(NextRollplayCid(abc, "B"), "C");
  EXPECT_EQ(NextRollplayCid(abc, ""), "A");
  EXPECT_EQ(NextRollplayCid(abc, "off"), "A");  // the live one went offline
  EXPECT_EQ(NextRollplayCid({Device("A", 1), Device("B", 0)}, "A"), std::nullopt);
  EXPECT_EQ(NextRollplayCid({Device("A", 1)}, ""), "A");
  EXPECT_EQ(NextRollplayCid({Device("A", 0)}, ""), std::nullopt);
  // A device of type 0 or 7 is not called.
  EXPECT_EQ(NextRollplayCid({Device("A", 1), Device("B", 1, 0)}, "A"), std::nullopt);
  EXPECT_EQ(NextRollplayCid({Device("A", 1), Device("B", 1, 7)}, "A"), std::nullopt);
}

TEST(LiveViewSnapshot, NameAtPinnedZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  // 2026-03-04 22:05:09 UTC is 2026-03-05 00:05:09 in that zone.
  const std::time_t when = 1772661909;
  EXPECT_EQ(SnapshotPath("/pics/", "cam1", true, when), "/pics/cam1_2026_03_05_00_05_09.png");
  EXPECT_EQ(SnapshotPath("/pics", "cam1", false, when), "/pics/cam1.png");
  EXPECT_EQ(SnapshotPath("/pics/", "../x", true, when), "");
  EXPECT_EQ(SnapshotPath("/pics/", "", false, when), "");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(LiveViewRate, UnitSteps) {
  const struct {
    int rate;
    int64_t bytes;
    const char* text;
  } rows[] = {
      {0, 0, "0K/s 0.0KB"},
      {8000, 1536, "1000K/s 1.5KB"},
      {7, 1024 * 1023, "0K/s 1023.0KB"},
      {16, 1024 * 1024, "2K/s 1.00M"},
      {16, 1536LL * 1024 * 1024, "2K/s 1.50G"},
  };
  for (const auto& row : rows) EXPECT_EQ(RateText(row.rate, row.bytes), row.text) << row.bytes;
}

}  // namespace
}  // namespace tavrin
