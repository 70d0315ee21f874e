// DeviceTreePart over a real VirtualTree: how a row reads in each network
// state, finding a device named as the folder is, and the live device's red
// row moving from device to device.
#include "client/main_window/device_tree_part.h"

#include <gtest/gtest.h>

#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

DeviceInfo TreeDevice(const std::string& cid, int netType) {
  DeviceInfo device;
  device.cid = cid;
  device.status.netType = netType;
  return device;
}

class DeviceTreePartTest : public ::testing::Test {
 protected:
  void SetUp() override { part_.Attach(&view_); }
  const ui::TreeRow& Row(int i) { return *view_.GetRow(i); }

  ui::VirtualTree view_;
  DeviceTreePart part_;
};

TEST_F(DeviceTreePartTest, RowsReadAsTheirDevicesNetworkStates) {
  const struct {
    int netType;
    bool enabled;
    bool offlineText;
  } cases[] = {{1, true, false}, {2, true, false}, {4, true, false}, {5, true, false},
               {6, true, false}, {3, false, true}, {0, false, true}};
  std::vector<DeviceInfo> devices;
  for (const auto& c : cases) devices.push_back(TreeDevice("cam" + std::to_string(c.netType), c.netType));
  part_.Show(devices);
  ASSERT_EQ(view_.GetCount(), int(devices.size()) + 1);
  EXPECT_EQ(Row(0).name, "Default");
  EXPECT_EQ(Row(0).depth, 0);
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(cases[i].netType);
    const ui::TreeRow& row = Row(int(i) + 1);
    EXPECT_EQ(row.name, devices[i].cid);
    EXPECT_EQ(row.depth, 1);
    EXPECT_EQ(row.enabled, cases[i].enabled);
    EXPECT_EQ(row.text == devices[i].cid + "(" + ui::LoadString(273) + ")", cases[i].offlineText) << row.text;
  }
  // A device going off-line greys its row; its text changes only while it
  // is listed.
  part_.ShowState(1, 0, false);
  EXPECT_FALSE(Row(1).enabled);
  EXPECT_EQ(Row(1).text, "cam1");
  part_.ShowState(1, 0, true);
  EXPECT_EQ(Row(1).text, "cam1(" + ui::LoadString(273) + ")");
  part_.ShowState(0, 0, true);  // the folder keeps its look
  EXPECT_TRUE(Row(0).enabled);
}

TEST_F(DeviceTreePartTest, ADeviceNamedAsTheFolderIsFoundInItsOwnRow) {
  part_.Show({TreeDevice("Default", 1), TreeDevice("cam", 1)});
  EXPECT_EQ(part_.FindRow("Default"), 1);
  EXPECT_EQ(part_.FindRow("cam"), 2);
  EXPECT_EQ(part_.FindRow("gone"), -1);
  EXPECT_EQ(part_.CidAt(0), "");
  EXPECT_EQ(part_.CidAt(2), "cam");
  part_.Clear();
  EXPECT_EQ(part_.FindRow("cam"), -1);
}

TEST_F(DeviceTreePartTest, TheLiveDevicesRowIsRedUntilItEnds) {
  part_.Show({TreeDevice("a", 1), TreeDevice("b", 1), TreeDevice("c", 0)});
  const QColor red(0xFF, 0, 0);
  part_.Highlight("a", 1);
  EXPECT_EQ(Row(1).textColor, red);
  part_.Highlight("b", 1);  // the next live view
  EXPECT_NE(Row(1).textColor, red);
  EXPECT_EQ(Row(2).textColor, red);
  EXPECT_NE(Row(3).textColor, red);
  part_.Highlight("b", 0);
  EXPECT_NE(Row(2).textColor, red);
}

TEST(DeviceTreePartWithoutView, EveryCallIsSafeBeforeTheSkinIsLoaded) {
  DeviceTreePart part;
  part.Show({TreeDevice("a", 1)});
  part.ShowState(1, 1, true);
  part.Highlight("a", 1);
  part.RefreshFolderText();
  part.Clear();
  EXPECT_EQ(part.FindRow("a"), -1);
  EXPECT_EQ(part.CidAt(1), "");
}

}  // namespace
}  // namespace tavrin
