// Value semantics of the SDK records and the call parameters' defaults.
#include <type_traits>

#include <gtest/gtest.h>

#include "sdk/include/peer_config.h"
#include "sdk/include/qzt_callback.h"
#include "sdk/include/render_target.h"
#include "sdk/include/result_codes.h"
#include "sdk/include/snapshot.h"

namespace tavrin {
namespace {

TEST(PeerConfigTest, FreshRecordHasTheCallDefaults) {
  PeerConfig config;
  EXPECT_TRUE(config.relay);
  EXPECT_FALSE(config.history);
  EXPECT_FALSE(config.direct);
  EXPECT_FALSE(config.forceRelay);
  EXPECT_FALSE(config.fastp2p);
  EXPECT_EQ(config.os, 5);
  EXPECT_TRUE(config.caller.empty());
  EXPECT_TRUE(config.callee.empty());
  EXPECT_TRUE(config.relayMask.empty());
  EXPECT_EQ(config.localPort, 0);
  EXPECT_EQ(config.callId, 0u);
}

// The copy's push_back and overwrite must leave the original at {1, 2}, so the copy holds its own
// vector rather than sharing one.
TEST(PeerConfigTest, CopyOwnsItsRelayMask) {
  PeerConfig first;
  first.relayMask = {1, 2};
  PeerConfig copy = first;
  copy.relayMask.push_back(3);
  copy.relayMask[0] = 9;
  EXPECT_EQ(first.relayMask, (std::vector<uint32_t>{1, 2}));
}

TEST(DeviceInfoTest, CopyOwnsNestedSettingsAndStatus) {
  std::map<std::string, DeviceInfo> devices;
  DeviceInfo& kept = devices["c1"];
  kept.cid = "c1";
  kept.cameraSettings.text = "night";
  kept.status.netType = 1;
  kept.doorSensor.enabled = true;

  // The lookup finds the entry created through `kept`, and the copy is taken by value, so the
  // three changes below must not reach the map.
  DeviceInfo copy = devices["c1"];
  copy.cameraSettings.text = "day";
  copy.status.netType = 0;
  copy.doorSensor.enabled = false;
  EXPECT_EQ(devices["c1"].cameraSettings.text, "night");
  EXPECT_EQ(devices["c1"].status.netType, 1);
  EXPECT_TRUE(devices["c1"].doorSensor.enabled);
}

TEST(SdkRecordsTest, RecordsStartEmpty) {
  DeviceStatus status;
  EXPECT_FALSE(status.hasSdcard);
  EXPECT_EQ(status.floatValue, 0.0f);
  PushMessage push;
  EXPECT_TRUE(push.pictures.empty());
  EXPECT_EQ(push.pushType, 0);
  RobotMsg robot;
  EXPECT_FALSE(robot.ack);
  CameraSettings settings;
  EXPECT_FALSE(settings.flag1);
  EXPECT_EQ(settings.value10, 0);
}

// All three checks are static_asserts, decided at compile time; the test body does nothing when
// run.
TEST(QztCallbackTest, IsDeletableThroughTheInterface) {
  static_assert(std::has_virtual_destructor_v<QztCallback>);
  static_assert(std::has_virtual_destructor_v<RenderTarget>);
  static_assert(std::is_abstract_v<QztCallback>);
}

TEST(SnapShotTest, FreeReleasesRecordAndPixels) {
  auto* shot = new SnapShot;
  shot->width = 2;
  shot->height = 1;
  // 8 bytes is 2 × 1 pixels at 4 bytes each, the 32-bit ARGB layout described for RenderFrame.
  shot->size = 8;
  shot->data = new uint8_t[8]();
  // The record and its pixel array are both allocated with new here, so FreeSnapShot has to
  // release both.
  FreeSnapShot(shot);  // the leak checker of the test build sees any miss
  // The test needs a null argument to return normally.
  FreeSnapShot(nullptr);
}

}  // namespace
}  // namespace tavrin
