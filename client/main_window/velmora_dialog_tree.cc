// VelmoraDialog's device tree: rebuilt from every device list, one folder
// row "Default" and a row per listed device in cid order; tree row n
// (from 1) is device n of the device list. Network types outside 0..6 are stored
// and shown as 0 (off-line).
#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cstdio>

#include "client/common/client_log.h"
#include "client/common/skin_images.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/option.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdDeviceOffline = 105;
constexpr int kIdSdcardEjected = 283;
constexpr int kIdDefaultFolder = 282;
constexpr int kIdWifiOnline = 200;
constexpr int kIdOnline = 340;
constexpr int kIdConnecting = 187;
constexpr int kIdOffline = 273;
constexpr char kFolderName[] = "Default";
constexpr const char* kCoverImage = skin_images::kCover;
// Device types the tree does not list.
bool IsUnlisted(int type) { return type == 5 || type == 6 || type == 7; }
int ClampNetType(int netType) { return netType < 0 || netType > 6 ? 0 : netType; }

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }
void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

// The palette's text colours stand for the system's button text and grey text.
QColor NormalTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::ButtonText); }
QColor GreyTextColor() { return QApplication::palette().color(QPalette::Disabled, QPalette::Text); }

// How a device's row reads in a network state: off-line and connecting
// devices are greyed, named off-line and take no clicks.
struct DeviceRowLook {
  std::string text;
  std::string toolTip;
  bool enabled = true;
};
DeviceRowLook LookOf(const std::string& cid, int networkType) {
  const std::string offline = ui::LoadString(kIdOffline);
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
      look.toolTip = ui::LoadString(kIdConnecting);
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

int VelmoraDialog::FindTreeItem(const std::string& cid) const {
  if (!tree_) return -1;
  const int index = tree_->FindRow(cid);
  if (index > 0) return index;
  // A device named as the folder is: its row comes after the folder's.
  for (int i = 1; index == 0 && i < tree_->GetCount(); ++i)
    if (tree_->GetRow(i)->name == cid) return i;
  return -1;
}

void VelmoraDialog::UpdateTreeItem(int row, int networkType) {
  const ui::TreeRow* shown = tree_ ? tree_->GetRow(row) : nullptr;
  if (!shown || row == 0) return;
  ApplyLanguage();
  const std::string cid = shown->name;
  const DeviceRowLook look = LookOf(cid, networkType);
  tree_->SetRowToolTip(row, look.toolTip);
  tree_->SetRowTextColor(row, look.enabled ? NormalTextColor() : GreyTextColor());
  tree_->SetRowEnabled(row, look.enabled);
  if (devices_.Find(cid)) tree_->SetRowText(row, look.text);
  if (!devices_.current().empty() && devices_.current() == cid) SendNotify(tree_, "itemclick", ui::WPARAM(row));
}

void VelmoraDialog::HighlightTreeItem(const std::string& cid, int mode) {
  if (!tree_) return;
  const QColor red(0xFF, 0, 0), black(0, 0, 0), grey(0x6D, 0x6D, 0x6D);
  for (int i = 0; i < tree_->GetCount(); ++i) {
    const ui::TreeRow* row = tree_->GetRow(i);
    const QColor normal = row->enabled ? black : grey;
    if (mode == 1) {
      const bool live = row->name == cid;
      tree_->SetRowTextColor(i, live ? red : normal);
      tree_->SetRowHotTextColor(i, live ? red : black);
    } else if (row->name == cid) {
      tree_->SetRowTextColor(i, normal);
      tree_->SetRowHotTextColor(i, normal);
      return;
    }
  }
}

void VelmoraDialog::RefreshTreeTexts() {
  if (!tree_) return;
  for (int i = 0; i < tree_->GetCount(); ++i) {
    const std::string name = tree_->GetRow(i)->name;
    if (i == 0 && name == kFolderName) tree_->SetRowText(i, ui::LoadString(kIdDefaultFolder));
    else if (const DeviceInfo* device = devices_.Find(name)) UpdateTreeItem(i, device->status.netType);
  }
}

void VelmoraDialog::SelectFirstOnlineDevice() {
  if (devices_.empty() || !liveCid_.empty() || !tree_) return;
  int index = 1;
  for (const DeviceInfo& device : devices_.all()) {
    if (DeviceList::IsOnline(device.status.netType)) {
      if (btnHistory_) btnHistory_->SetVisible(device.status.hasSdcard);
      if (tree_->GetRow(index)) {
        tree_->SelectItem(index, false, false);
        SendNotify(tree_, "itemclick", ui::WPARAM(index));
        if (btnPlay_) btnPlay_->SetEnabled(true);
        if (btnHistory_) btnHistory_->SetEnabled(true);
        return;
      }
      ++index;
      continue;
    }
    ++index;
  }
  for (const DeviceInfo& device : devices_.all())
    if (DeviceList::IsOnline(device.status.netType)) return;  // passed over: nothing more
  if (btnPlay_) {
    btnPlay_->Selected(false, false);
    btnPlay_->SetEnabled(false);
  }
  if (btnVolume_) btnVolume_->SetEnabled(false);
  if (btnCarema_) btnCarema_->SetEnabled(false);
  if (btnHistory_) btnHistory_->SetEnabled(false);
}

void VelmoraDialog::ClearTree() {
  if (tree_) tree_->RemoveAll();
}

void VelmoraDialog::RebuildTree(const DeviceMap& devices) {
  if (!tree_) return;
  ui::Control* controlArea = FindControl("ControlArea");
  if (devices.empty()) {
    ClearTree();
    Info("no device");
    if (btnPlay_) btnPlay_->SetVisible(false);
    if (controlArea) controlArea->SetVisible(false);
    if (videoCover_) videoCover_->SetBkImage(kCoverImage);
    return;
  }
  if (btnPlay_) btnPlay_->SetVisible(true);
  if (controlArea) controlArea->SetVisible(true);
  std::vector<DeviceInfo> listed;
  std::vector<std::string> doorbells;
  for (const auto& entry : devices) {
    const DeviceInfo& reported = entry.second;
    if (IsUnlisted(reported.type)) continue;
    DeviceInfo copy = reported;
    copy.status.netType = ClampNetType(copy.status.netType);
    if (copy.status.hasText || copy.type == 4) copy.status.hasSdcard = false;
    if (copy.type == 4) doorbells.push_back(copy.cid);
    callIds_[copy.cid] = 0;
    Info("cid:" + copy.cid + " netType:" + std::to_string(reported.status.netType) + " netName:" +
         copy.status.netName + " hasSDCard:" + std::to_string(copy.status.hasSdcard) + " version:" + copy.version);
    listed.push_back(std::move(copy));
  }
  devices_.Replace(std::move(listed));
  messages_->AskCallerLists(std::move(doorbells));
  // The rows are data the tree paints where they are in view: the whole
  // list goes in at once, the folder unfolded and nothing selected, as a
  // new tree starts.
  ApplyLanguage();
  std::vector<ui::TreeRow> rows;
  rows.reserve(devices_.all().size() + 1);
  ui::TreeRow folder;
  folder.name = kFolderName;
  folder.text = ui::LoadString(kIdDefaultFolder);
  rows.push_back(std::move(folder));
  for (const DeviceInfo& device : devices_.all()) rows.push_back(DeviceRow(device));
  tree_->SetRows(std::move(rows));
  FinishTreeRebuild();
}

void VelmoraDialog::FinishTreeRebuild() {
  tree_->SetVisible(true);
  if (videoCover_) {
    videoCover_->SetVisible(true);
    videoCover_->SetBkImage(kCoverImage);
  }

  const DeviceInfo* current = devices_.current().empty() ? nullptr : devices_.Find(devices_.current());
  if (current && DeviceList::IsOnline(current->status.netType)) {
    const int i = FindTreeItem(devices_.current());
    if (i >= 0) {
      tree_->SelectItem(i, false, false);
      SendNotify(tree_, "itemclick", ui::WPARAM(i));
      if (btnPlay_) btnPlay_->SetEnabled(true);
    }
  } else {
    SelectFirstOnlineDevice();
    if (current && history_->IsVisible()) {
      ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdDeviceOffline), ui::LoadString(kIdPrompt), ui::MB_OK,
                     langId_);
      history_->Close(1);
    }
  }
  if (liveCid_.empty() && sdk_) sdk_->SetAudio(true, false, false);
  messages_->AskSummariesOnce();
  tree_->SetVisible(true);
  ResumeLiveView();
}

void VelmoraDialog::HandleItemClick() {
  const ui::TreeRow* row = tree_->GetRow(tree_->GetCurSel());
  if (!row || row->depth == 0) return;  // the folder
  const DeviceInfo* device = devices_.Find(row->name);
  if (!device) return;  // the folder
  {
    devices_.SetCurrent(device->cid);
  }
  if (btnHistory_) btnHistory_->SetVisible(device->status.hasSdcard);
  if (liveCid_.empty()) {
    ShowLastFrame(device->cid);
    HighlightTreeItem(device->cid, 0);
  } else {
    HighlightTreeItem(liveCid_, 1);
  }
  if (btnPlay_ && DeviceList::IsOnline(device->status.netType)) btnPlay_->SetEnabled(true);
}

void VelmoraDialog::ApplyDevStatus(const DeviceStatus& status) {
  const DeviceInfo* device = devices_.Find(status.cid);
  if (!device) {
    Error("No Device Finded: " + status.cid);
    return;
  }
  const int newType = ClampNetType(status.netType);
  bool closeHistory = false;
  if (device->status.netType != newType) {
    devices_.Update(status.cid, [&](DeviceInfo& listed) { listed.status.netType = newType; });
    UpdateTreeItem(FindTreeItem(status.cid), newType);
    closeHistory = (newType == 0 || newType == 3) && history_->IsVisible() && status.cid == devices_.current();
  }
  if (status.sdcardError != 0) Error("SDCardError: " + std::to_string(status.sdcardError));
  devices_.Update(status.cid, [&](DeviceInfo& listed) {
    const bool restricted = listed.status.hasText;
    listed.status = status;
    listed.status.netType = newType;
    listed.status.hasText = restricted;
    if (restricted) listed.status.hasSdcard = false;
  });
  if (closeHistory) {
    ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdDeviceOffline), ui::LoadString(kIdPrompt), ui::MB_OK,
                   langId_);
    history_->Close(1);
  }
}

void VelmoraDialog::ApplySdcardStatus(const std::string& cid, int state, int error) {
  const DeviceInfo* device = devices_.Find(cid);
  if (!device) return;
  if (state == 1) {
    Info(cid + ": SD card detected, error = " + std::to_string(error));
    const bool present = error == 0 && !device->status.hasText;
    devices_.Update(cid, [&](DeviceInfo& listed) { listed.status.hasSdcard = present; });
    if (present && cid == devices_.current() && btnHistory_) btnHistory_->SetVisible(true);
  } else if (state == 0) {
    devices_.Update(cid, [](DeviceInfo& listed) { listed.status.hasSdcard = false; });
    Info(cid + ": SD card ejected, error = " + std::to_string(error));
    if (cid == devices_.current()) {
      if (btnHistory_) btnHistory_->SetVisible(false);
      if (history_->IsVisible()) {
        ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdSdcardEjected), ui::LoadString(kIdPrompt), ui::MB_OK,
                       langId_);
        history_->Close(1);
      }
    }
  }
}

}  // namespace tavrin
