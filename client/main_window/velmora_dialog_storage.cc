// The main window's message storage: message lists into MsgInfo, the
// newest-message marks, server-confirmed deletions, doorbell caller rows,
// and the alarm-picture downloads. Database work and downloads run on the
// window's bounded pool, which is stopped and joined before the SDK is
// released, so no job outlives the window or calls a released SDK.
#include <algorithm>
#include <unordered_set>

#include "client/main_window/bounded_work_pool.h"
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/messages/message_store.h"
#include "client/main_window/velmora_dialog.h"
#include "client/common/window_messages.h"
#include "ui/messages.h"

namespace tavrin {
namespace {


void Info(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text, line); }
void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

}  // namespace

std::string VelmoraDialog::GetDeviceName(const std::string& cid) const {
  std::lock_guard<std::mutex> lock(devicesLock_);
  for (const DeviceInfo& device : devices_)
    if (device.cid == cid) return device.text1;
  return {};
}

std::string VelmoraDialog::PictureFolder() const {
  return settings_.picPath.empty() ? options_.workingDirectory + "/snapshot/" : settings_.picPath;
}

void VelmoraDialog::WaitForWorkers() {
  if (requests_) requests_->WaitIdle();
  if (workers_) workers_->WaitIdle();
}

void VelmoraDialog::WaitForRequests() {
  if (requests_) requests_->WaitIdle();
}

void VelmoraDialog::StopWorkers() {
  workersCancelled_ = true;
  if (requests_) requests_->Stop();
  if (workers_) workers_->Stop();
}

void VelmoraDialog::SendInOrder(std::function<void(QztApi&)> requests) {
  if (!sdk_ || !requests_) return;
  QztApi* sdk = sdk_.get();  // the request thread is joined before the SDK goes
  if (!requests_->Post([sdk, requests = std::move(requests)] { requests(*sdk); }))
    Error("requests: queue full, a batch skipped");
}

void VelmoraDialog::AskPages(std::vector<MessageRequestLedger::Page> pages) {
  if (!sdk_ || !requests_) return;
  pages.erase(std::remove_if(pages.begin(), pages.end(),
                             [this](const MessageRequestLedger::Page& page) { return !ledger_.Asked(page.key, page.time); }),
              pages.end());
  SendInOrder([this, pages = std::move(pages)](QztApi& sdk) {
    for (const MessageRequestLedger::Page& page : pages) {
      if (workersCancelled_) return;
      SendPage(sdk, page);
    }
  });
}

void VelmoraDialog::SendPage(QztApi& sdk, const MessageRequestLedger::Page& page) {
  // The connection is read before the send: a loss racing it counts the page as lost.
  const uint64_t connection = ledger_.Connection();
  const int32_t result =
      page.key == MessageRequestLedger::kSystemKey ? sdk.GetSysMsgs() : sdk.GetMsgsByTime(page.key, page.time);
  ledger_.Sent(page.key, page.time, result == QZT_ERROR_NONE, connection);
}

void VelmoraDialog::AskLostPages() {
  // Taken on the request thread, behind every batch already posted: a page
  // still waiting there is sent by its own batch, not twice.
  SendInOrder([this](QztApi& sdk) {
    for (const MessageRequestLedger::Page& page : ledger_.TakeLost()) {
      if (workersCancelled_) return;
      Info("asking again for the messages of " + page.key + " before " + std::to_string(page.time));
      SendPage(sdk, page);
    }
  });
}

void VelmoraDialog::SetMessageUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(messageUserLock_);
  messageUser_ = user;
}

void VelmoraDialog::SaveMessages(std::vector<PushMessage> messages) {
  if (messages.empty() || !options_.openDatabase) return;
  std::string user;
  {
    std::lock_guard<std::mutex> lock(messageUserLock_);
    user = messageUser_;
  }
  const std::list<MsgInfoRecord> records = MessageRecords(std::move(messages), user);
  const int result =
      options_.storeMessages ? options_.storeMessages(records) : DB::GetInstance()->InsertMsgInfoList(records);
  if (result != 0) Error("SaveMessages: insert failed");
}

void VelmoraDialog::SyncDeletedMsgs() {
  if (!options_.openDatabase || !sdk_ || !workers_) return;
  std::vector<std::string> cids;
  for (const DeviceInfo& device : devices_) cids.push_back(device.cid);
  QztApi* sdk = sdk_.get();  // the pool is joined before the SDK goes
  if (!workers_->Post([sdk, user = settings_.user, cids] { SyncDeletedMsgsOf(*DB::GetInstance(), *sdk, user, cids); }))
    Error("SyncDeletedMsgs: worker queue full");
}

void VelmoraDialog::OnUpdateMessage(std::vector<MessageSummary> messages) {
  Info("message summaries: " + std::to_string(messages.size()));
  RunOnUi([this, messages = std::move(messages)] { HandleMessageSummaries(messages); });
}

void VelmoraDialog::HandleMessageSummaries(const std::vector<MessageSummary>& messages) {
  if (options_.openDatabase)
    DB::GetInstance()->GetLatestMsgTime(settings_.user.c_str(), &latestMsgTime_[0], &latestMsgTime_[1],
                                        &latestMsgTime_[2]);
  LatestMsgTimes latest{latestMsgTime_[0], latestMsgTime_[1], latestMsgTime_[2]};
  const std::array<bool, 3> marked = ApplySummaries(latest, messages);
  for (size_t i = 0; i < latest.size(); ++i) latestMsgTime_[i] = latest[i];
  bool any = false;
  for (size_t kind = 0; kind < marked.size(); ++kind) {
    if (!marked[kind]) continue;
    any = true;
    if (centre_->HasWindow()) centre_->PostMsgUpdate(static_cast<int>(kind));
  }
  if (any && btnMsg_) btnMsg_->SetDot(true);
  if (!sdk_) return;
  // The newest messages are asked once per device: a busy device has
  // thousands of summaries, each of which would fetch the same page.
  std::unordered_set<std::string> asked;
  std::vector<MessageRequestLedger::Page> pages{{MessageRequestLedger::kSystemKey, 0}};
  for (const MessageSummary& summary : messages) {
    if (!asked.insert(summary.cid).second) continue;
    const DeviceInfo* device = FindDevice(summary.cid);
    if (device && device->status.hasText) continue;
    pages.push_back({summary.cid, 0});
  }
  AskPages(std::move(pages));
}

void VelmoraDialog::OnUpdateMessageInfoByCid(const std::string& cid, const std::vector<PushMessage>& messages) {
  Info("messages of " + cid + ": " + std::to_string(messages.size()));
  // Stored here, on the SDK's thread: a page of records is one transaction
  // with its disk sync, which must not hold the window. Rows deleted since
  // the page was asked are dropped, from the store and the window alike.
  std::vector<PushMessage> kept = messages;
  const bool settled = ledger_.Store(cid, kept, [this](const std::vector<PushMessage>& rows) { SaveMessages(rows); });
  RunOnUi([this, cid, kept = std::move(kept), settled] { HandleDeviceMessages(cid, kept, settled); });
}

void VelmoraDialog::HandleDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages,
                                         bool settled) {
  AlarmPictureJob job;
  // The centre reloads once no device's page is out any more.
  if (settled && centre_->HasWindow() && centre_->TakeRefreshRequest()) job.refresh = true;
  DeviceInfo* device = FindDevice(cid);
  job.cid = cid;
  job.folder = PictureFolder();
  if (messages.empty() || !device) {
    // The centre's reload still follows the last answer, even an empty one.
    if (job.refresh) PostAlarmJob(std::move(job));
    return;
  }
  for (const PushMessage& message : messages) {
    // The record's name text follows its cid, as a device's does in the
    // device list; an empty one names nothing.
    if (!message.userName.empty() && message.userName != device->text1) {
      {
        std::lock_guard<std::mutex> lock(devicesLock_);
        device->text1 = message.userName;
      }
      UpdateTreeItem(FindTreeItem(cid), device->status.netType);
    }
    AlarmPictureEntry entry;
    entry.time = message.time;
    for (size_t k = 0; k < entry.pictures.size() && k < message.pictures.size(); ++k)
      entry.pictures[k] = message.pictures[k];
    job.entries.push_back(std::move(entry));
  }
  PostAlarmJob(std::move(job));
}

void VelmoraDialog::PostAlarmJob(AlarmPictureJob job) {
  if (!workers_ || job.folder.empty()) return;
  const ui::WindowHandle owner = GetHWND();
  const bool posted = workers_->Post([this, owner, job = std::move(job)] {
    DownloadOptions options;
    options.retryDelay = std::chrono::milliseconds(500);
    options.cancel = &workersCancelled_;
    DownloadAlarmPictures(job, options);
    // A handle of a destroyed window names none: the post is dropped.
    if (job.refresh) ui::PostMessage(owner, WM_ALARM_PICTURES, 0, 0);
  });
  if (!posted) Error("alarm pictures: worker queue full, " + job.cid + " skipped");
}

void VelmoraDialog::OnUpdateSysMessage(const std::vector<PushMessage>& messages) {
  Info("system messages: " + std::to_string(messages.size()));
  std::vector<PushMessage> kept = messages;
  ledger_.Store(MessageRequestLedger::kSystemKey, kept,
                [this](const std::vector<PushMessage>& rows) { SaveMessages(rows); });
}

void VelmoraDialog::OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) {
  Info("doorbell callers: " + std::to_string(callers.size()));
  RunOnUi([this, callers = std::move(callers)] { HandleCallerInfos(callers); });
}

void VelmoraDialog::HandleCallerInfos(const std::vector<DoorBellCallerInfo>& callers) {
  for (const DoorBellCallerInfo& caller : callers) {
    const DeviceInfo* device = FindDevice(caller.cid);
    if (options_.openDatabase)
      DB::GetInstance()->InsertMsgInfo(
          CallerRecord(caller, settings_.user, device != nullptr, device && device->status.hasText));
    if (!device || caller.picture.empty()) continue;
    AlarmPictureJob job;
    job.cid = caller.cid;
    job.folder = PictureFolder();
    job.refresh = true;
    AlarmPictureEntry entry;
    entry.time = caller.time;
    entry.pictures[0] = caller.picture;
    job.entries.push_back(std::move(entry));
    PostAlarmJob(std::move(job));
  }
}

}  // namespace tavrin
