// DeviceList: what each query answers for listed and unlisted devices, and
// readers on other threads seeing whole devices while the UI thread writes.
#include "client/main_window/device_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrin {
namespace {

DeviceInfo ListedDevice(const std::string& cid, int type, int os, const std::string& name = {}) {
  DeviceInfo device;
  device.cid = cid;
  device.type = type;
  device.os = os;
  device.text1 = name;
  device.version = "v-" + cid;
  device.status.cid = cid;
  device.status.netType = 1;
  return device;
}

TEST(DeviceListTest, QueriesAnswerForListedDevicesAndRefuseOthers) {
  DeviceList list;
  list.Replace({ListedDevice("100", 1, 6, "door"), ListedDevice("200", 4, 17)});
  struct Case {
    std::string cid;
    int status, type, os;
    std::string version, name;
  };
  const Case cases[] = {
      {"100", 0, 1, 6, "v-100", "door"},
      {"200", 0, 4, 17, "v-200", ""},
      {"300", -1, -1, -1, "", ""},
      {"", -1, -1, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid);
    DeviceStatus status;
    int type = -1;
    EXPECT_EQ(list.GetStatus(c.cid, &status), c.status);
    EXPECT_EQ(list.GetType(c.cid, &type), c.status);
    if (c.status == 0) {
      EXPECT_EQ(status.cid, c.cid);
      EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(list.GetOs(c.cid), c.os);
    EXPECT_EQ(list.GetVersion(c.cid), c.version);
    EXPECT_EQ(list.GetName(c.cid), c.name);
    EXPECT_EQ(list.Find(c.cid) != nullptr, c.status == 0);
  }
  EXPECT_EQ(list.Cids(), (std::vector<std::string>{"100", "200"}));
  // Null outputs are allowed: the caller only asks whether it is listed.
  EXPECT_EQ(list.GetType("100", nullptr), 0);
  EXPECT_EQ(list.GetStatus("100", nullptr), 0);
}

TEST(DeviceListTest, OsIsTheLastListedDevicesOfACid) {
  DeviceList list;
  list.Replace({ListedDevice("100", 1, 6), ListedDevice("100", 1, 17)});
  EXPECT_EQ(list.GetOs("100"), 17);
}

TEST(DeviceListTest, UpdateChangesOnlyTheNamedDeviceAndRefusesAnUnlistedOne) {
  DeviceList list;
  list.Replace({ListedDevice("100", 1, 6), ListedDevice("200", 1, 6)});
  EXPECT_TRUE(list.Update("200", [](DeviceInfo& device) { device.status.netType = 0; }));
  EXPECT_FALSE(list.Update("300", [](DeviceInfo&) { ADD_FAILURE() << "changed an unlisted device"; }));
  EXPECT_EQ(list.Find("100")->status.netType, 1);
  EXPECT_EQ(list.Find("200")->status.netType, 0);
  list.SetCurrent("200");
  EXPECT_EQ(list.current(), "200");
  EXPECT_EQ(list.GetCurrentCid(), "200");
  list.Clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.GetStatus("200", nullptr), -1);
}

// A reader off the UI thread sees a whole device: its name and version
// always belong to the same write (a torn or racing read fails here, and
// under the thread sanitizer).
TEST(DeviceListTest, ReadersOnOtherThreadsSeeWholeDevicesWhileTheListChanges) {
  DeviceList list;
  list.Replace({ListedDevice("100", 1, 6, "name-0")});
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load() || reads.load() == 0) {
      const std::string name = list.GetName("100");
      const std::string version = list.GetVersion("100");
      const std::string current = list.GetCurrentCid();
      EXPECT_TRUE(name.empty() || name.rfind("name-", 0) == 0) << name;
      EXPECT_TRUE(version.empty() || version == "v-100") << version;
      EXPECT_TRUE(current.empty() || current == "100") << current;
      ++reads;
    }
  });
  for (int i = 1; i <= 200; ++i) {
    list.Update("100", [i](DeviceInfo& device) { device.text1 = "name-" + std::to_string(i); });
    list.SetCurrent(i % 2 ? "100" : "");
    if (i % 50 == 0) list.Replace({ListedDevice("100", 1, 6, "name-" + std::to_string(i))});
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(list.GetName("100"), "name-200");
}

}  // namespace
}  // namespace tavrin
