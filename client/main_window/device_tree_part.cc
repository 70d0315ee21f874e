// DeviceTreePart: rows, their looks in each network state, and the red row
// of the live device.
#include "client/main_window/device_tree_part.h"

#include <QApplication>
#include <QPalette>

#include <cstdio>

#include "client/main_window/main_window_text_ids.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// Name of row 0. A device's cid may equal it, which FindRow allows for.
constexpr char kFolderName[] = "Default";

// The palette's text colours stand for the system's button text and grey text.
QColor NormalTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::ButtonText); }
QColor GreyTextColor() { return QApplication::palette().color(QPalette::Disabled, QPalette::Text); }

// What a device row shows: its text, its tool tip and whether it takes clicks.
struct DeviceRowLook {
  std::string text;
  std::string toolTip;
  bool enabled = true;
};
// Network types 1, 2, 4, 5 and 6 are online, and the tool tip names the network. Type 3 reads as
// connecting, and any other type as off-line; both are greyed, with text such as "cam0(" plus the
// off-line string plus ")".
DeviceRowLook LookOf(const std::string& cid, int networkType) {
  const std::string offline = ui::LoadString(kIdOffline);
  // snprintf cuts a longer cid and off-line text to 511 characters.
  char offlineText[512];
  std::snprintf(offlineText, sizeof offlineText, "%s(%s)", cid.c_str(), offline.c_str());
  DeviceRowLook look{cid, {}, true};
  switch (networkType) {
    case 1: look.toolTip = ui::LoadString(kIdWifiOnline); break;
    case 2: look.toolTip = "3G " + ui::LoadString(kIdOnline); break;
    case 4: look.toolTip = "4G " + ui::LoadString(kIdOnline); break;
    case 5: look.toolTip = "5G " + ui::LoadString(kIdOnline); break;
    case 6: look.toolTip = "2G " + ui::LoadString(kIdOnline); break;
    case 3:
      look.toolTip = ui::LoadString(kIdDeviceConnecting);
      look.text = offlineText;
      look.enabled = false;
      break;
    default:
      look.toolTip = offline;
      look.text = offlineText;
      look.enabled = false;
      break;
  }
  return look;
}

// The row's name is the cid that FindRow, CidAt and Highlight match on; depth 1 places it under
// the folder.
ui::TreeRow DeviceRow(const DeviceInfo& device) {
  const DeviceRowLook look = LookOf(device.cid, device.status.netType);
  ui::TreeRow row;
  row.name = device.cid;
  row.text = look.text;
  row.toolTip = look.toolTip;
  row.depth = 1;
  row.enabled = look.enabled;
  row.textColor = look.enabled ? NormalTextColor() : GreyTextColor();
  return row;
}

}  // namespace

// Rebuilds every row: the folder first, so device i of the list lands at row i+1. Without a view
// it does nothing.
void DeviceTreePart::Show(const std::vector<DeviceInfo>& devices) {
  if (!view_) return;
  std::vector<ui::TreeRow> rows;
  rows.reserve(devices.size() + 1);
  ui::TreeRow folder;
  folder.name = kFolderName;
  folder.text = ui::LoadString(kIdDefaultFolder);
  rows.push_back(std::move(folder));
  for (const DeviceInfo& device : devices) rows.push_back(DeviceRow(device));
  view_->SetRows(std::move(rows));
}

void DeviceTreePart::Clear() {
  if (view_) view_->RemoveAll();
}

// Returns -1 without a view.
int DeviceTreePart::FindRow(const std::string& cid) const {
  if (!view_) return -1;
  const int index = view_->FindRow(cid);
  // A positive index is a device row and is returned as is.
  if (index > 0) return index;
  // A device named as the folder is: its row comes after the folder's.
  for (int i = 1; index == 0 && i < view_->GetCount(); ++i)
    if (view_->GetRow(i)->name == cid) return i;
  // A negative index skips the loop, so a cid with no row gives -1.
  return -1;
}

// Row 0 is the folder, so it gives an empty cid even though it has a name.
std::string DeviceTreePart::CidAt(int row) const {
  const ui::TreeRow* shown = view_ ? view_->GetRow(row) : nullptr;
  return shown && row != 0 ? shown->name : std::string();
}

// The folder row is left as it is. Tool tip, colour and clicks always follow networkType, but the
// text changes only when listed is true.
void DeviceTreePart::ShowState(int row, int networkType, bool listed) {
  const ui::TreeRow* shown = view_ ? view_->GetRow(row) : nullptr;
  if (!shown || row == 0) return;
  const std::string cid = shown->name;
  const DeviceRowLook look = LookOf(cid, networkType);
  view_->SetRowToolTip(row, look.toolTip);
  view_->SetRowTextColor(row, look.enabled ? NormalTextColor() : GreyTextColor());
  view_->SetRowEnabled(row, look.enabled);
  if (listed) view_->SetRowText(row, look.text);
}

// With mode 1 every row is repainted: the cid's row red, the others black when enabled and grey
// when not, and their hot colour black. With any other mode only the first row of the cid turns
// plain, and the loop stops there.
void DeviceTreePart::Highlight(const std::string& cid, int mode) {
  if (!view_) return;
  const QColor red(0xFF, 0, 0), black(0, 0, 0), grey(0x6D, 0x6D, 0x6D);
  for (int i = 0; i < view_->GetCount(); ++i) {
    const ui::TreeRow* row = view_->GetRow(i);
    const QColor normal = row->enabled ? black : grey;
    if (mode == 1) {
      const bool live = row->name == cid;
      view_->SetRowTextColor(i, live ? red : normal);
      view_->SetRowHotTextColor(i, live ? red : black);
    } else if (row->name == cid) {
      view_->SetRowTextColor(i, normal);
      view_->SetRowHotTextColor(i, normal);
      return;
    }
  }
}

// Only while row 0 is still the folder that Show put there.
void DeviceTreePart::RefreshFolderText() {
  if (view_ && view_->GetCount() > 0 && view_->GetRow(0)->name == kFolderName)
    view_->SetRowText(0, ui::LoadString(kIdDefaultFolder));
}

}  // namespace tavrin
