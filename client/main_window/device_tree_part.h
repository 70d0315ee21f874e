// DeviceTreePart: the device tree's rows over the skin's VirtualTree (the
// view); DeviceList is the model. Row 0 is the folder "Default", row n
// (from 1) device n of the list, in cid order. How a row reads follows its
// device's network type: off-line and connecting devices are greyed, named
// off-line and take no clicks; the live device's row is red. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "sdk/include/device_records.h"

namespace tavrin {

namespace ui {
class VirtualTree;
}

class DeviceTreePart {
 public:
  // The skin's tree, found again whenever the controls are.
  void Attach(ui::VirtualTree* view) { view_ = view; }
  ui::VirtualTree* view() const { return view_; }

  // The folder and a row per device, as a new tree starts: unfolded,
  // nothing selected.
  void Show(const std::vector<DeviceInfo>& devices);
  void Clear();
  // The device's row, -1 when it has none.
  int FindRow(const std::string& cid) const;
  // The cid of a device row, empty for the folder or no row.
  std::string CidAt(int row) const;
  // Shows a device row in a network state; its text changes only for a
  // listed device.
  void ShowState(int row, int networkType, bool listed);
  // mode 1: the cid's row turns red and every other row plain; mode 0: the
  // cid's row turns plain.
  void Highlight(const std::string& cid, int mode);
  // The folder's text in the current language.
  void RefreshFolderText();

 private:
  ui::VirtualTree* view_ = nullptr;
};

}  // namespace tavrin
