// The main window's side of its messages (MessageCentreBridge): the bridge
// made with what it needs of the window, and the SDK's message callbacks
// handed to it.
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/common/failure_notices.h"
#include "client/db/db.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/velmora_dialog.h"
#include "client/messages/store_rows_in_db.h"
#include "ui/message_dispatcher.h"

namespace tavrin {

std::unique_ptr<MessageCentreBridge> VelmoraDialog::MakeMessages() {
  MessageCentreBridge::Port port;
  port.sdk = [this] { return sdk_.get(); };
  port.runOnUi = [this](std::function<void()> work) { RunOnUi(std::move(work)); };
  port.runBurstOnUi = [this](std::function<void()> work) { burstWork_.Push(std::move(work)); };
  port.window = [this] { return GetHWND(); };
  port.findDevice = [this](const std::string& cid) { return devices_.Find(cid); };
  port.listedCids = [this] {
    std::vector<std::string> cids;
    for (const DeviceInfo& device : devices_.all()) cids.push_back(device.cid);
    return cids;
  };
  port.renameDevice = [this](const std::string& cid, const std::string& name) {
    devices_.Update(cid, [&](DeviceInfo& listed) { listed.text1 = name; });
    if (const DeviceInfo* device = devices_.Find(cid)) UpdateTreeItem(tree_.FindRow(cid), device->status.netType);
  };
  port.userName = [this] { return settings_.user; };
  port.pictureFolder = [this] { return PictureFolder(); };
  port.showDot = [this] {
    if (btnMsg_) btnMsg_->SetDot(true);
  };
  MessageStorageWorker::StoreRows storeRows = options_.storeMessages;
  if (!storeRows)
    storeRows = [](const std::list<MsgInfoRecord>& rows) { return StoreRowsInDb(*DB::GetInstance(), rows); };
  return std::make_unique<MessageCentreBridge>(std::move(port), options_.openDatabase, std::move(storeRows),
                                               options_.busyStoreWait);
}

void VelmoraDialog::OpenStore() {
  const std::string path = options_.workingDirectory + "/Client.db";
  // A store held now is opened at its next use, on whichever thread makes
  // it: what that open could not use is told as the start tells it, handed
  // to the UI thread, where the notices live.
  ui::MessageDispatcher* dispatcher = ui::MessageDispatcher::Instance();
  DB::GetInstance()->SetReopenListener([dispatcher, path](int opened, const DB::OpenReport& report) {
    dispatcher->RunLater([path, opened, report] {
      if (opened == 0) {
        ReportStoreKeptAside(report.keptAs, report.error, 0);
      } else {
        ReportStoreNotOpened(path, report.error, 0);
      }
    });
  });
  DB::OpenReport report;
  const bool opened = DB::GetInstance()->OpenKeepingBrokenAside(path.c_str(), &report) == 0;
  // A store another program holds is opened at its next use: nothing to
  // tell unless it is still held then (the storage worker's refusal).
  if (report.held) LogInfo("Client.db is held by another program: it is opened at its next use");
  storeUsable_ = (opened && !report.readOnly) || report.held;
  storeError_ = report.error;
  storeKeptAs_ = report.keptAs;
}

void VelmoraDialog::TellStoreOutcome() {
  // Once: the window's first start. A kept-aside file is told once in all,
  // as the next start finds the new one. The notice waits for the signed-in
  // main window, so an automatic sign-in is not held behind it.
  const std::string path = options_.workingDirectory + "/Client.db";
  if (!storeUsable_) {
    ReportStoreNotOpened(path, storeError_, langId_);
    messages_->StoreToldUnusable();
  } else if (!storeKeptAs_.empty()) {
    ReportStoreKeptAside(storeKeptAs_, storeError_, langId_);
  }
  storeUsable_ = true;
  storeKeptAs_.clear();
}

std::string VelmoraDialog::PictureFolder() const {
  return settings_.picPath.empty() ? options_.workingDirectory + "/snapshot/" : settings_.picPath;
}

void VelmoraDialog::WaitForWorkers() { messages_->WaitForWorkers(); }
void VelmoraDialog::WaitForStorage() { messages_->WaitForStorage(); }
void VelmoraDialog::WaitForRequests() { messages_->WaitForRequests(); }
MessageWork* VelmoraDialog::messageWork() { return messages_->work(); }
MessageRequestLedger& VelmoraDialog::messageLedger() { return messages_->ledger(); }
MessageCentreApi* VelmoraDialog::messageCentre() { return &messages_->centre(); }

void VelmoraDialog::OnUpdateMessage(std::vector<MessageSummary> messages) {
  messages_->OnSummaries(std::move(messages));
}

void VelmoraDialog::OnUpdateMessageInfoByCid(const std::string& cid, const std::vector<PushMessage>& messages) {
  messages_->OnDeviceMessages(cid, messages);
}

void VelmoraDialog::OnUpdateSysMessage(const std::vector<PushMessage>& messages) {
  messages_->OnSystemMessages(messages);
}

void VelmoraDialog::OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) {
  messages_->OnCallers(std::move(callers));
}

void VelmoraDialog::OnUpdateDelMsg(DelMsgInfo info) { messages_->OnDeleted(std::move(info)); }

void VelmoraDialog::OnServerPushMessage(PushMessage message) {
  ClientLog(ClientLogSeverity::kInfo, __FILE__, "PushType:" + std::to_string(message.pushType));
  messages_->OnPush(message);
}

}  // namespace tavrin
