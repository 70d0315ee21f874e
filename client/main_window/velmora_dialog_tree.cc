// The main window's side of the device tree (DeviceTreePart): the device
// list rebuilt from every report and shown, the selection, and the devices'
// network and card states. Network types outside 0..6 are stored and shown
// as 0 (off-line).
#include <algorithm>

#include "client/common/client_log.h"
#include "client/main_window/history_part.h"
#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// Device types the tree does not list.
bool IsUnlisted(int type) { return type == 5 || type == 6 || type == 7; }
int ClampNetType(int netType) { return netType < 0 || netType > 6 ? 0 : netType; }


}  // namespace

// Redraws one device row with the given network type and whether the device is still in the device
// list. It returns early for row 0, which is the folder row, and for any row the view cannot give
// back. It re-applies the language before drawing, so the row's text matches the current language.
void VelmoraDialog::UpdateTreeItem(int row, int networkType) {
  // The tree's view can be absent, so the row is looked up only when the view exists.
  const ui::TreeRow* shown = tree_.view() ? tree_.view()->GetRow(row) : nullptr;
  if (!shown || row == 0) return;
  ApplyLanguage();
  const std::string cid = shown->name;
  tree_.ShowState(row, networkType, devices_.Find(cid) != nullptr);
  // When the redrawn row is the current device, this replays the tree's item-click notification
  // for that row, so the click handling runs again against the device's new state.
  if (!devices_.current().empty() && devices_.current() == cid) SendNotify(tree_.view(), "itemclick", ui::WPARAM(row));
}

// Refreshes the folder text, then redraws each device row from index 1 with its stored network
// type. Rows whose name is not in the device list are skipped.
void VelmoraDialog::RefreshTreeTexts() {
  ui::VirtualTree* view = tree_.view();
  if (!view) return;
  tree_.RefreshFolderText();
  for (int i = 1; i < view->GetCount(); ++i)
    if (const DeviceInfo* device = devices_.Find(view->GetRow(i)->name)) UpdateTreeItem(i, device->status.netType);
}

// Acts only when there are devices, nothing is live and the view exists. Row indexes are counted
// from 1 in the order of `devices_.all()`, the same order the tree is filled in. For example, with
// device A offline and device B online, row 2 is selected and clicked.
void VelmoraDialog::SelectFirstOnlineDevice() {
  if (devices_.empty() || !liveCid().empty() || !tree_.view()) return;
  int index = 1;
  for (const DeviceInfo& device : devices_.all()) {
    if (DeviceList::IsOnline(device.status.netType)) {
      // The history button follows the first online device's SD card, even when that device turns
      // out to have no row.
      if (btnHistory_) btnHistory_->SetVisible(device.status.hasSdcard);
      if (tree_.view()->GetRow(index)) {
        tree_.view()->SelectItem(index, false, false);
        SendNotify(tree_.view(), "itemclick", ui::WPARAM(index));
        live_->SetPlayEnabled(true);
        if (btnHistory_) btnHistory_->SetEnabled(true);
        return;
      }
      // An online device without a row still takes up an index, and the search goes on to the next
      // device.
      ++index;
      continue;
    }
    ++index;
  }
  // The play and history controls are disabled only when no device at all is online. If an online
  // device was passed over for lack of a row, they are left as they are.
  for (const DeviceInfo& device : devices_.all())
    if (DeviceList::IsOnline(device.status.netType)) return;  // passed over: nothing more
  live_->NothingToPlay();
  if (btnHistory_) btnHistory_->SetEnabled(false);
}

// An empty report clears the tree, hides the play and control areas and shows the cover. Otherwise
// types 5, 6 and 7 are dropped and each remaining device is stored with a clamped network type
// before the tree is refilled.
void VelmoraDialog::RebuildTree(const DeviceMap& devices) {
  if (!tree_.view()) return;
  ui::Control* controlArea = FindControl("ControlArea");
  if (devices.empty()) {
    tree_.Clear();
    LogInfo("no device");
    live_->SetPlayVisible(false);
    if (controlArea) controlArea->SetVisible(false);
    live_->ShowCover();
    return;
  }
  live_->SetPlayVisible(true);
  if (controlArea) controlArea->SetVisible(true);
  std::vector<DeviceInfo> listed;
  std::vector<std::string> doorbells;
  for (const auto& entry : devices) {
    const DeviceInfo& reported = entry.second;
    if (IsUnlisted(reported.type)) continue;
    DeviceInfo copy = reported;
    copy.status.netType = ClampNetType(copy.status.netType);
    // A device with `hasText` set, or of type 4, is stored without an SD card, so the history
    // button stays hidden for it. Type 4 devices are also collected, so their caller lists can be
    // requested.
    if (copy.status.hasText || copy.type == 4) copy.status.hasSdcard = false;
    if (copy.type == 4) doorbells.push_back(copy.cid);
    callIds_.Forget(copy.cid);
    // The log shows the network type as reported, not the clamped one. A report of 9 therefore
    // logs 9 even though 0 is stored.
    LogInfo("cid:" + copy.cid + " netType:" + std::to_string(reported.status.netType) + " netName:" +
         copy.status.netName + " hasSDCard:" + std::to_string(copy.status.hasSdcard) + " version:" + copy.version);
    listed.push_back(std::move(copy));
  }
  // The list is replaced before the tree is filled, so `Find` and `current()` in
  // `FinishTreeRebuild` see the new devices.
  devices_.Replace(std::move(listed));
  messages_->AskCallerLists(std::move(doorbells));
  // The rows are data the tree paints where they are in view: the whole
  // list goes in at once, the folder unfolded and nothing selected, as a
  // new tree starts.
  ApplyLanguage();
  tree_.Show(devices_.all());
  FinishTreeRebuild();
}

// Expects the view to exist; `RebuildTree` checks for it before calling here.
void VelmoraDialog::FinishTreeRebuild() {
  tree_.view()->SetVisible(true);
  live_->RevealCover();

  // `current()` may name a device that the new list dropped. In that case `Find` gives null and
  // the first online device is selected instead.
  const DeviceInfo* current = devices_.current().empty() ? nullptr : devices_.Find(devices_.current());
  if (current && DeviceList::IsOnline(current->status.netType)) {
    const int i = tree_.FindRow(devices_.current());
    if (i >= 0) {
      tree_.view()->SelectItem(i, false, false);
      SendNotify(tree_.view(), "itemclick", ui::WPARAM(i));
      live_->SetPlayEnabled(true);
    }
  } else {
    SelectFirstOnlineDevice();
    // The device-offline box appears only when the current device is still listed but is offline.
    // A current device that disappeared from the list closes nothing.
    if (current) history_->CloseWithBox(kIdDeviceOffline);
  }
  if (liveCid().empty() && sdk_) sdk_->SetAudio(true, false, false);
  messages_->AskSummariesOnce();
  tree_.view()->SetVisible(true);
  live_->ResumeLiveView();
}

// Rows of depth 0, and names missing from the list, belong to the folder and are ignored.
void VelmoraDialog::HandleItemClick() {
  const ui::TreeRow* row = tree_.view()->GetRow(tree_.view()->GetCurSel());
  if (!row || row->depth == 0) return;  // the folder
  const DeviceInfo* device = devices_.Find(row->name);
  if (!device) return;  // the folder
  {
    devices_.SetCurrent(device->cid);
  }
  if (btnHistory_) btnHistory_->SetVisible(device->status.hasSdcard);
  // With nothing live, the clicked device's last frame is shown and its row is highlighted with 0.
  // Otherwise the live device's row keeps the highlight, with 1.
  if (liveCid().empty()) {
    live_->ShowLastFrame(device->cid);
    tree_.Highlight(device->cid, 0);
  } else {
    tree_.Highlight(liveCid(), 1);
  }
  // Play is only ever enabled here; it is never disabled for an offline device.
  if (DeviceList::IsOnline(device->status.netType)) live_->SetPlayEnabled(true);
}

// A status for an unknown cid is logged and dropped. A change of network type redraws the row at
// once. Whether to close the history window is decided before the status is stored. For example,
// if the current device goes from 1 to a reported 9, the type is clamped to 0, so an open history
// window closes.
void VelmoraDialog::ApplyDevStatus(const DeviceStatus& status) {
  const DeviceInfo* device = devices_.Find(status.cid);
  if (!device) {
    LogError("No Device Finded: " + status.cid);
    return;
  }
  const int newType = ClampNetType(status.netType);
  bool closeHistory = false;
  if (device->status.netType != newType) {
    devices_.Update(status.cid, [&](DeviceInfo& listed) { listed.status.netType = newType; });
    UpdateTreeItem(tree_.FindRow(status.cid), newType);
    closeHistory = (newType == 0 || newType == 3) && history_->window().IsVisible() && status.cid == devices_.current();
  }
  if (status.sdcardError != 0) LogError("SDCardError: " + std::to_string(status.sdcardError));
  // The whole reported status replaces the stored one, but the clamped network type and the stored
  // `hasText` flag are kept. A restricted device therefore never gains an SD card from a report.
  devices_.Update(status.cid, [&](DeviceInfo& listed) {
    const bool restricted = listed.status.hasText;
    listed.status = status;
    listed.status.netType = newType;
    listed.status.hasText = restricted;
    if (restricted) listed.status.hasSdcard = false;
  });
  // The history window is closed last, after the list already holds the new status.
  if (closeHistory) history_->CloseWithBox(kIdDeviceOffline);
}

// State 1 marks a card as present only when the error is 0 and the device is not restricted; state
// 1 with error 2 stores no card. State 0 clears the card and, for the current device, hides the
// history button and closes history. Any other state is ignored.
void VelmoraDialog::ApplySdcardStatus(const std::string& cid, int state, int error) {
  const DeviceInfo* device = devices_.Find(cid);
  if (!device) return;
  if (state == 1) {
    LogInfo(cid + ": SD card detected, error = " + std::to_string(error));
    const bool present = error == 0 && !device->status.hasText;
    devices_.Update(cid, [&](DeviceInfo& listed) { listed.status.hasSdcard = present; });
    // A card that is present shows the history button for the current device. An absent card
    // leaves the button as it was.
    if (present && cid == devices_.current() && btnHistory_) btnHistory_->SetVisible(true);
  } else if (state == 0) {
    devices_.Update(cid, [](DeviceInfo& listed) { listed.status.hasSdcard = false; });
    LogInfo(cid + ": SD card ejected, error = " + std::to_string(error));
    if (cid == devices_.current()) {
      if (btnHistory_) btnHistory_->SetVisible(false);
      history_->CloseWithBox(kIdSdcardEjected);
    }
  }
}

}  // namespace tavrin
