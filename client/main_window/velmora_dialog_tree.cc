// VelmoraDialog's device tree: rebuilt from every device list, one folder
// node "Default" and a node per listed device in cid order; tree item n
// (from 1) is device n of devices_. Network types outside 0..6 are stored
// and shown as 0 (off-line).
#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "client/common/client_log.h"
#include "client/common/skin_images.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/option.h"
#include "ui/string_table.h"
#include "ui/tree_node.h"
#include "ui/tree_view.h"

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
constexpr char kItemAttr[] = R"(valign="vcenter" textpadding="4,0,0,0")";
constexpr char kFolderAttr[] =
    R"(padding="0,1,0,0" width="16" height="16" normalimage="file='tree/treeview_b.png' source='0,0,16,16' " )"
    R"(hotimage="file='tree/treeview_b.png' source='16,0,32,16' " selectedimage="file='tree/treeview_a.png' )"
    R"(source='0,0,16,16' " selectedhotimage="file='tree/treeview_a.png' source='16,0,32,16'")";
constexpr char kDeviceFolderAttr[] = R"(width="0" float="true")";
// Device types the tree does not list.
bool IsUnlisted(int type) { return type == 5 || type == 6 || type == 7; }
int ClampNetType(int netType) { return netType < 0 || netType > 6 ? 0 : netType; }

void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }
void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

// The palette's text colours stand for the system's button text and grey text.
QColor NormalTextColor() { return QApplication::palette().color(QPalette::Active, QPalette::ButtonText); }
QColor GreyTextColor() { return QApplication::palette().color(QPalette::Disabled, QPalette::Text); }

ui::TreeNode* BuildTreeFolderXml(ui::TreeView* tree, const std::string& name, const std::string& text) {
  auto* folder = new ui::TreeNode;
  folder->SetAttribute("text", text);
  folder->SetAttribute("name", name);
  folder->SetAttribute("defaultexpand", "true");
  folder->SetAttribute("padding", "0,5,0,0");
  folder->SetAttribute("itemattr", kItemAttr);
  folder->SetAttribute("folderattr", kFolderAttr);
  folder->SetAttribute("width", "200");
  tree->Add(folder);
  return folder;
}

ui::TreeNode* BuildTreeItemXml(ui::TreeNode* folder, const DeviceInfo& device) {
  auto* node = new ui::TreeNode;
  node->SetAttribute("text", device.cid);
  node->SetAttribute("name", device.cid);
  node->SetAttribute("padding", "0,5,0,0");
  node->SetAttribute("itemattr", kItemAttr);
  node->SetAttribute("folderattr", kDeviceFolderAttr);
  node->SetAttribute("width", "200");
  folder->Add(node);
  return node;
}

}  // namespace

ui::TreeNode* VelmoraDialog::FindTreeItem(const std::string& cid) const {
  if (!tree_) return nullptr;
  for (int i = 0; i < tree_->GetCount(); ++i) {
    auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(i));
    if (node && node->GetName() == cid) return node;
  }
  return nullptr;
}

void VelmoraDialog::UpdateTreeItem(ui::TreeNode* node, int networkType) {
  if (!node) return;
  ApplyLanguage();
  const std::string cid = node->GetName();
  const std::string offline = ui::LoadString(kIdOffline);
  char offlineText[512];
  std::snprintf(offlineText, sizeof offlineText, "%s(%s)", cid.c_str(), offline.c_str());
  std::string tooltip, text = cid;
  bool enabled = true;
  switch (networkType) {
    case 1: tooltip = ui::LoadString(kIdWifiOnline); break;
    case 2: tooltip = "3G " + ui::LoadString(kIdOnline); break;
    case 4: tooltip = "4G " + ui::LoadString(kIdOnline); break;
    case 5: tooltip = "5G " + ui::LoadString(kIdOnline); break;
    case 6: tooltip = "2G " + ui::LoadString(kIdOnline); break;
    case 3:
      tooltip = ui::LoadString(kIdConnecting);
      text = offlineText;
      enabled = false;
      break;
    default:
      tooltip = offline;
      text = offlineText;
      enabled = false;
      break;
  }
  node->SetToolTip(tooltip);
  node->SetItemTextColor(enabled ? NormalTextColor() : GreyTextColor());
  node->SetEnabled(enabled);
  if (FindDevice(cid)) node->SetText(text);
  if (!currentCid_.empty() && currentCid_ == cid) SendNotify(node, "itemclick");
}

void VelmoraDialog::HighlightTreeItem(const std::string& cid, int mode) {
  if (!tree_) return;
  const QColor red(0xFF, 0, 0), black(0, 0, 0), grey(0x6D, 0x6D, 0x6D);
  for (int i = 0; i < tree_->GetCount(); ++i) {
    auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(i));
    if (!node) continue;
    const QColor normal = node->IsEnabled() ? black : grey;
    if (mode == 1) {
      const bool live = node->GetName() == cid;
      node->SetItemTextColor(live ? red : normal);
      node->SetItemHotTextColor(live ? red : black);
    } else if (node->GetName() == cid) {
      node->SetItemTextColor(normal);
      node->SetItemHotTextColor(normal);
      return;
    }
  }
}

void VelmoraDialog::RefreshTreeTexts() {
  if (!tree_) return;
  for (int i = 0; i < tree_->GetCount(); ++i) {
    auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(i));
    if (!node) continue;
    if (const DeviceInfo* device = FindDevice(node->GetName())) UpdateTreeItem(node, device->status.netType);
    else if (node->GetName() == kFolderName) node->SetText(ui::LoadString(kIdDefaultFolder));
  }
}

void VelmoraDialog::SelectFirstOnlineDevice() {
  if (devices_.empty() || !liveCid_.empty() || !tree_) return;
  int index = 1;
  for (const DeviceInfo& device : devices_) {
    if (IsOnline(device.status.netType)) {
      if (btnHistory_) btnHistory_->SetVisible(device.status.hasSdcard);
      auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(index));
      if (node) {
        tree_->SelectItem(index, false, false);
        SendNotify(node, "itemclick");
        if (btnPlay_) btnPlay_->SetEnabled(true);
        if (btnHistory_) btnHistory_->SetEnabled(true);
        return;
      }
      ++index;
      continue;
    }
    ++index;
  }
  for (const DeviceInfo& device : devices_)
    if (IsOnline(device.status.netType)) return;  // passed over: nothing more
  if (btnPlay_) {
    btnPlay_->Selected(false, false);
    btnPlay_->SetEnabled(false);
  }
  if (btnVolume_) btnVolume_->SetEnabled(false);
  if (btnCarema_) btnCarema_->SetEnabled(false);
  if (btnHistory_) btnHistory_->SetEnabled(false);
}

void VelmoraDialog::ClearTree() {
  ++treeBuild_;
  treeFolder_ = nullptr;
  if (tree_) tree_->RemoveAll();
}

void VelmoraDialog::RebuildTree(const DeviceMap& devices) {
  if (!tree_) return;
  ui::Control* controlArea = FindControl("ControlArea");
  if (devices.empty()) {
    tree_->SetVisible(false);
    ClearTree();
    Info("no device");
    tree_->SetVisible(true);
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
  {
    std::lock_guard<std::mutex> lock(devicesLock_);
    devices_ = std::move(listed);
  }
  if (!doorbells.empty())
    SendInOrder([this, doorbells = std::move(doorbells)](QztApi& sdk) {
      for (const std::string& cid : doorbells) {
        if (workersCancelled_) return;
        sdk.GetDoorBellCallerListByTime(cid, 0, 0);
      }
    });
  if (TreeListsDevices()) {
    // The same devices again (as after signing in): their rows stay, and
    // any pass still going over them gives way to this one.
    // The selection and the folder start over as a new tree's would.
    ++treeBuild_;
    tree_->SelectItem(-1, false, false);
    treeFolder_->SetExpand(true);
    treeFolder_->SetText(ui::LoadString(kIdDefaultFolder));
  } else {
    tree_->SetVisible(false);
    ClearTree();
    treeFolder_ = BuildTreeFolderXml(tree_, kFolderName, ui::LoadString(kIdDefaultFolder));
  }
  AddTreeRows(treeBuild_, 0);
}

bool VelmoraDialog::TreeListsDevices() const {
  if (!treeFolder_ || tree_->GetCount() != int(devices_.size()) + 1 || tree_->GetItemAt(0) != treeFolder_)
    return false;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (tree_->GetItemAt(int(i) + 1)->GetName() != devices_[i].cid) return false;
  return true;
}

void VelmoraDialog::AddTreeRows(uint64_t build, size_t next) {
  // Rows per event-loop turn: a row is a few widgets with their styles, and
  // a thousand of them in one turn would hold the window for a while. A turn
  // also ends once its time is spent, so a slow or busy machine yields more
  // often rather than stalling longer; not much sooner, since every turn
  // also lays out and paints the tree once.
  constexpr size_t kRowsPerTurn = 100;
  constexpr qint64 kTurnNs = 25'000'000;
  if (build != treeBuild_ || !tree_ || !treeFolder_) return;
  QElapsedTimer turn;
  turn.start();
  const bool sliced = devices_.size() > kRowsPerTurn;
  const size_t limit = std::min(devices_.size(), next + kRowsPerTurn);
  size_t end = next;
  while (end < limit && (!sliced || end == next || turn.nsecsElapsed() < kTurnNs)) {
    // A tree that lists these devices already keeps its rows: only their
    // states and texts change.
    auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(int(end) + 1));
    if (!node || node->GetName() != devices_[end].cid) node = BuildTreeItemXml(treeFolder_, devices_[end]);
    UpdateTreeItem(node, devices_[end].status.netType);
    ++end;
  }
  if (end < devices_.size()) {
    // The rows so far are usable while the rest follow. A timer rather than
    // a posted call: posted calls run back to back, ahead of timers and input.
    tree_->SetVisible(true);
    QTimer::singleShot(1, tree_, [this, build, end] { AddTreeRows(build, end); });
    return;
  }
  FinishTreeRebuild();
}

void VelmoraDialog::FinishTreeRebuild() {
  tree_->SetVisible(true);
  tree_->RebuildRows();
  if (videoCover_) {
    videoCover_->SetVisible(true);
    videoCover_->SetBkImage(kCoverImage);
  }

  const DeviceInfo* current = currentCid_.empty() ? nullptr : FindDevice(currentCid_);
  if (current && IsOnline(current->status.netType)) {
    for (int i = 0; i < tree_->GetCount(); ++i) {
      auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(i));
      if (node && node->GetName() == currentCid_) {
        tree_->SelectItem(i, false, false);
        SendNotify(node, "itemclick");
        if (btnPlay_) btnPlay_->SetEnabled(true);
        break;
      }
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
  if (signInAsks_.TakeSummaryAsk()) SendInOrder([](QztApi& sdk) { sdk.GetMsgContents(); });
  tree_->SetVisible(true);
  ResumeLiveView();
}

void VelmoraDialog::HandleItemClick() {
  const int index = tree_->GetCurSel();
  auto* node = dynamic_cast<ui::TreeNode*>(tree_->GetItemAt(index));
  if (!node) return;
  const DeviceInfo* device = FindDevice(node->GetName());
  if (!device) return;  // the folder
  {
    std::lock_guard<std::mutex> lock(devicesLock_);
    currentCid_ = device->cid;
  }
  if (btnHistory_) btnHistory_->SetVisible(device->status.hasSdcard);
  if (liveCid_.empty()) {
    ShowLastFrame(device->cid);
    HighlightTreeItem(device->cid, 0);
  } else {
    HighlightTreeItem(liveCid_, 1);
  }
  if (btnPlay_ && IsOnline(device->status.netType)) btnPlay_->SetEnabled(true);
}

void VelmoraDialog::ApplyDevStatus(const DeviceStatus& status) {
  DeviceInfo* device = FindDevice(status.cid);
  if (!device) {
    Error("No Device Finded: " + status.cid);
    return;
  }
  const int newType = ClampNetType(status.netType);
  bool closeHistory = false;
  if (device->status.netType != newType) {
    {
      std::lock_guard<std::mutex> lock(devicesLock_);
      device->status.netType = newType;
    }
    UpdateTreeItem(FindTreeItem(status.cid), newType);
    closeHistory = (newType == 0 || newType == 3) && history_->IsVisible() && status.cid == currentCid_;
  }
  if (status.sdcardError != 0) Error("SDCardError: " + std::to_string(status.sdcardError));
  {
    std::lock_guard<std::mutex> lock(devicesLock_);
    const bool restricted = device->status.hasText;
    device->status = status;
    device->status.netType = newType;
    device->status.hasText = restricted;
    if (restricted) device->status.hasSdcard = false;
  }
  if (closeHistory) {
    ui::MessageBox(history_->GetHWND(), ui::LoadString(kIdDeviceOffline), ui::LoadString(kIdPrompt), ui::MB_OK,
                   langId_);
    history_->Close(1);
  }
}

void VelmoraDialog::ApplySdcardStatus(const std::string& cid, int state, int error) {
  DeviceInfo* device = FindDevice(cid);
  if (!device) return;
  if (state == 1) {
    Info(cid + ": SD card detected, error = " + std::to_string(error));
    const bool present = error == 0 && !device->status.hasText;
    {
      std::lock_guard<std::mutex> lock(devicesLock_);
      device->status.hasSdcard = present;
    }
    if (present && cid == currentCid_ && btnHistory_) btnHistory_->SetVisible(true);
  } else if (state == 0) {
    {
      std::lock_guard<std::mutex> lock(devicesLock_);
      device->status.hasSdcard = false;
    }
    Info(cid + ": SD card ejected, error = " + std::to_string(error));
    if (cid == currentCid_) {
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
