// The main window's message storage: message lists into MsgInfo, the
// newest-message marks, server-confirmed deletions, doorbell caller rows,
// and the alarm-picture downloads. Database writes run on the storage
// worker (never on the SDK's reading thread or the window's), background
// requests on the paced sender, downloads on the window's bounded pool; all
// are stopped and joined before the SDK is released, so no job outlives the
// window or calls a released SDK.
#include <algorithm>
#include <unordered_set>

#include "client/main_window/bounded_work_pool.h"
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/main_window/main_message_work.h"
#include "client/messages/message_deletion.h"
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
  WaitForStorage();
  if (workers_) workers_->WaitIdle();
}

void VelmoraDialog::WaitForRequests() {
  if (requests_) requests_->WaitIdle();
}

void VelmoraDialog::WaitForStorage() {
  if (messageWork_) messageWork_->WaitIdle();
}

MessageWork* VelmoraDialog::messageWork() { return messageWork_.get(); }

void VelmoraDialog::StopWorkers() {
  workersCancelled_ = true;
  if (requests_) requests_->Stop();
  // The storage worker runs what is queued (a mark the user made is kept);
  // the sender drops what waits (its rows stay marked for the sync).
  if (messageWork_) messageWork_->Stop();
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

void VelmoraDialog::StoreMessages(std::vector<PushMessage> messages, std::function<void()> stored) {
  if (!messageWork_) return;
  std::string user;
  {
    std::lock_guard<std::mutex> lock(messageUserLock_);
    user = messageUser_;
  }
  std::list<MsgInfoRecord> records;
  if (options_.openDatabase) records = MessageRecords(std::move(messages), user);
  if (!messageWork_->storage().PostRows(std::move(records), std::move(stored)))
    Error("StoreMessages: storage queue full, a page skipped");
}

void VelmoraDialog::SyncDeletedMsgs() {
  if (!options_.openDatabase || !messageWork_) return;
  std::vector<std::string> cids;
  for (const DeviceInfo& device : devices_) cids.push_back(device.cid);
  MessageDeletion(*messageWork_, settings_.user).SyncMarked(cids);
}

void VelmoraDialog::OnUpdateMessage(std::vector<MessageSummary> messages) {
  Info("message summaries: " + std::to_string(messages.size()));
  // The newest stored times are read behind the pages already handed on.
  if (!messageWork_) return;
  const bool database = options_.openDatabase;
  std::string user;
  {
    std::lock_guard<std::mutex> lock(messageUserLock_);
    user = messageUser_;
  }
  auto read = [this, database, user, messages = std::move(messages)]() mutable {
    std::array<int64_t, 3> stored{0, 0, 0};
    if (database) DB::GetInstance()->GetLatestMsgTime(user.c_str(), &stored[0], &stored[1], &stored[2]);
    RunOnUi([this, messages = std::move(messages), stored] { HandleMessageSummaries(messages, stored); });
  };
  if (!messageWork_->storage().Post(std::move(read))) Error("message summaries: storage queue full");
}

void VelmoraDialog::HandleMessageSummaries(const std::vector<MessageSummary>& messages,
                                           std::array<int64_t, 3> stored) {
  if (options_.openDatabase)
    for (size_t i = 0; i < stored.size(); ++i) latestMsgTime_[i] = stored[i];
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
  // A device's newest page is asked once per sign-in (a busy device has
  // thousands of summaries, and a sign-in brings the list more than once),
  // and again only for a message newer than the one it was asked for.
  std::map<std::string, int64_t> newest;
  for (const MessageSummary& summary : messages) {
    int64_t& time = newest[summary.cid];
    time = std::max(time, summary.time);
  }
  std::vector<MessageRequestLedger::Page> pages;
  const auto system = newest.find(MessageRequestLedger::kSystemKey);
  if (signInAsks_.ShouldAskNewest(MessageRequestLedger::kSystemKey, system == newest.end() ? 0 : system->second))
    pages.push_back({MessageRequestLedger::kSystemKey, 0});
  bool devicePage = false;
  for (const auto& [cid, time] : newest) {
    if (cid == MessageRequestLedger::kSystemKey) continue;
    const DeviceInfo* device = FindDevice(cid);
    if (device && device->status.hasText) continue;
    if (!signInAsks_.ShouldAskNewest(cid, time)) continue;
    pages.push_back({cid, 0});
    devicePage = true;
  }
  AskPages(std::move(pages));
  // Nothing newer to fetch: a centre waiting for newer rows reloads now.
  if (!devicePage && ledger_.Idle() && centre_->HasWindow() && centre_->TakeRefreshRequest())
    centre_->PostAlarmPictures();
}

void VelmoraDialog::OnUpdateMessageInfoByCid(const std::string& cid, const std::vector<PushMessage>& messages) {
  Info("messages of " + cid + ": " + std::to_string(messages.size()));
  // Handed to the storage worker: this thread also reads the socket, and a
  // ring must not wait for a disk sync. Rows deleted since the page was
  // asked are dropped, from the store and the window alike; the window hears
  // of the page once it is stored.
  std::vector<PushMessage> kept = messages;
  ledger_.Store(cid, kept, [this, &cid](const std::vector<PushMessage>& rows, bool settled) {
    StoreMessages(rows, [this, cid, rows, settled] {
      burstWork_.Push([this, cid, rows, settled] { HandleDeviceMessages(cid, rows, settled); });
    });
  });
}

void VelmoraDialog::HandleDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages,
                                         bool settled) {
  AlarmPictureJob job;
  // The centre reloads once no device's page is out any more.
  if (settled && centre_->HasWindow() && centre_->TakeRefreshRequest()) job.refresh = true;
  if (centre_->HasWindow() && !messages.empty()) centre_->MergeStored(cid, messages);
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
                [this](const std::vector<PushMessage>& rows, bool) { StoreMessages(rows, nullptr); });
}

void VelmoraDialog::OnUpdateCallerInfos(std::vector<DoorBellCallerInfo> callers) {
  Info("doorbell callers: " + std::to_string(callers.size()));
  burstWork_.Push([this, callers = std::move(callers)] { HandleCallerInfos(callers); });
}

void VelmoraDialog::HandleCallerInfos(const std::vector<DoorBellCallerInfo>& callers) {
  if (!messageWork_) return;
  std::list<MsgInfoRecord> records;
  std::vector<AlarmPictureJob> jobs;
  for (const DoorBellCallerInfo& caller : callers) {
    const DeviceInfo* device = FindDevice(caller.cid);
    if (options_.openDatabase)
      records.push_back(CallerRecord(caller, settings_.user, device != nullptr, device && device->status.hasText));
    if (!device || caller.picture.empty()) continue;
    AlarmPictureJob job;
    job.cid = caller.cid;
    job.folder = PictureFolder();
    job.refresh = true;
    AlarmPictureEntry entry;
    entry.time = caller.time;
    entry.pictures[0] = caller.picture;
    job.entries.push_back(std::move(entry));
    jobs.push_back(std::move(job));
  }
  // The pictures' reload of the centre follows the stored rows.
  const bool posted = messageWork_->storage().PostRows(std::move(records), [this, jobs = std::move(jobs)]() mutable {
    for (AlarmPictureJob& job : jobs) PostAlarmJob(std::move(job));
  });
  if (!posted) Error("doorbell callers: storage queue full");
}

}  // namespace tavrin
