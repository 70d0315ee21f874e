// MessageCentreBridge: message lists into MsgInfo, the newest-message marks,
// server-confirmed deletions, doorbell caller rows, the pages asked of the
// server, and the alarm-picture downloads.
#include "client/main_window/message_centre_bridge.h"

#include <algorithm>
#include <map>

#include "base/clock.h"
#include "client/common/client_log.h"
#include "client/common/failure_notices.h"
#include "client/common/window_messages.h"
#include "client/db/db.h"
#include "client/main_window/bounded_work_pool.h"
#include "client/main_window/main_message_work.h"
#include "client/messages/message_deletion.h"
#include "client/messages/message_store.h"
#include "client/messages/summary_digest.h"
#include "ui/messages.h"

namespace tavrin {
namespace {

constexpr size_t kPictureThreads = 2;
// A picture server that trickles holds its worker up to one attempt's time:
// pages posted meanwhile get spare workers, so later pictures go ahead.
constexpr size_t kSparePictureThreads = 2;
constexpr std::chrono::seconds kSlowPicture{5};
constexpr size_t kMaxQueuedJobs = 256;
constexpr size_t kMaxQueuedRequestBatches = 256;


}  // namespace

MessageCentreBridge::MessageCentreBridge(Port port, bool database, MessageStorageWorker::StoreRows storeRows,
                                         MessageStorageWorker::Wait busyWait)
    : port_(std::move(port)),
      database_(database),
      centre_(std::make_unique<NullMessageCentre>()),
      pictures_(std::make_unique<BoundedWorkPool>(kPictureThreads, kMaxQueuedJobs, kSparePictureThreads,
                                                  kSlowPicture)),
      requests_(std::make_unique<BoundedWorkPool>(1, kMaxQueuedRequestBatches)),  // one thread keeps their order
      messageWork_(std::make_unique<MainMessageWork>(port_.sdk(), database, std::move(storeRows),
                                                     [this](int result) { StoreRefused(result); },
                                                     std::move(busyWait))) {}

void MessageCentreBridge::StoreRefused(int result) {
  StoreRefusal why;
  std::atomic<bool>* told = nullptr;
  switch (result) {
    case MessageStorageWorker::kStoreFull:
      why = StoreRefusal::kDiskFull;
      told = &toldDiskFull_;
      break;
    case MessageStorageWorker::kStoreBusy:
      why = StoreRefusal::kBusy;
      told = &toldBusy_;
      break;
    case MessageStorageWorker::kStoreUnwritable:
      why = StoreRefusal::kUnwritable;
      told = &toldUnwritable_;
      break;
    default:
      return;
  }
  if (told->exchange(true)) return;
  // Read here, on the storage worker, right after the store that failed.
  const std::string reason = why == StoreRefusal::kUnwritable ? DB::LastFailureText() : "";
  port_.runOnUi([why, reason] { ReportMessagesNotStored(why, reason, 0); });
}

void MessageCentreBridge::StoreToldUnusable() { toldUnwritable_ = true; }

MessageCentreBridge::~MessageCentreBridge() { Stop(); }

void MessageCentreBridge::RunBurstOnUi(std::function<void()> work) {
  if (port_.runBurstOnUi) {
    port_.runBurstOnUi(std::move(work));
  } else {
    port_.runOnUi(std::move(work));
  }
}

MessageWork* MessageCentreBridge::work() { return messageWork_.get(); }

void MessageCentreBridge::Stop() {
  cancelled_ = true;
  requests_->Stop();
  // The deletions the user made are written before the connection goes, and
  // the store takes their rows' removals before it stops (MainMessageWork).
  messageWork_->Stop();
  pictures_->Stop();
}

void MessageCentreBridge::WaitForWorkers() {
  requests_->WaitIdle();
  WaitForStorage();
  pictures_->WaitIdle();
}

void MessageCentreBridge::WaitForRequests() { requests_->WaitIdle(); }

void MessageCentreBridge::WaitForStorage() { messageWork_->WaitIdle(); }

void MessageCentreBridge::SendInOrder(std::function<void(QztApi&)> requests) {
  QztApi* sdk = port_.sdk();  // the request thread is joined before the SDK goes
  if (!sdk) return;
  if (!requests_->Post([sdk, requests = std::move(requests)] { requests(*sdk); }))
    LogError("requests: queue full, a batch skipped");
}

void MessageCentreBridge::AskPages(std::vector<MessageRequestLedger::Page> pages) {
  if (!port_.sdk()) return;
  pages.erase(std::remove_if(pages.begin(), pages.end(),
                             [this](const MessageRequestLedger::Page& page) { return !ledger_.Asked(page.key, page.time); }),
              pages.end());
  SendInOrder([this, pages = std::move(pages)](QztApi& sdk) {
    for (const MessageRequestLedger::Page& page : pages) {
      if (cancelled_) return;
      SendPage(sdk, page);
    }
  });
}

void MessageCentreBridge::SendPage(QztApi& sdk, const MessageRequestLedger::Page& page) {
  // The connection is read before the send: a loss racing it counts the page as lost.
  const uint64_t connection = ledger_.Connection();
  const int32_t result =
      page.key == MessageRequestLedger::kSystemKey ? sdk.GetSysMsgs() : sdk.GetMsgsByTime(page.key, page.time);
  ledger_.Sent(page.key, page.time, result == QZT_ERROR_NONE, connection);
}

void MessageCentreBridge::AskDeviceList() {
  QztApi* sdk = port_.sdk();
  if (!sdk) return;
  const auto ask = [](QztApi& api) {
    if (api.RefreshDevList() == QZT_ERROR_INTERNAL) LogError("Request Device List error.--Internal error");
  };
  // Without the list there is no tree: a full queue does not skip it.
  if (!requests_->Post([sdk, ask] { ask(*sdk); })) ask(*sdk);
}

void MessageCentreBridge::AskLostPages() {
  // Taken on the request thread, behind every batch already posted: a page
  // still waiting there is sent by its own batch, not twice.
  SendInOrder([this](QztApi& sdk) {
    for (const MessageRequestLedger::Page& page : ledger_.TakeLost()) {
      if (cancelled_) return;
      LogInfo("asking again for the messages of " + page.key + " before " + std::to_string(page.time));
      SendPage(sdk, page);
    }
  });
}

void MessageCentreBridge::AskCallerLists(std::vector<std::string> doorbells) {
  if (doorbells.empty()) return;
  SendInOrder([this, doorbells = std::move(doorbells)](QztApi& sdk) {
    for (const std::string& cid : doorbells) {
      if (cancelled_) return;
      sdk.GetDoorBellCallerListByTime(cid, 0, 0);
    }
  });
}

void MessageCentreBridge::AskSummariesOnce() {
  if (signInAsks_.TakeSummaryAsk()) SendInOrder([this](QztApi& sdk) { SendSummaryRequest(sdk, false); });
}

void MessageCentreBridge::AskSummaries() {
  // Sent on the request thread: a send waits for the SDK's thread, which may
  // be reading the last list, and the window must not wait with it.
  SendInOrder([this](QztApi& sdk) { SendSummaryRequest(sdk, false); });
}

void MessageCentreBridge::SendSummaryRequest(QztApi& sdk, bool counted) {
  // The list is the whole account's: one request out at a time, and one
  // more after its answer only if asked meanwhile.
  if (!counted && !summaryGate_.Ask(rtc::TimeMillis())) return;
  if (sdk.GetMsgContents() != QZT_ERROR_NONE) summaryGate_.Reset();
}

void MessageCentreBridge::SignedIn(const std::string& user) {
  {
    std::lock_guard<std::mutex> lock(messageUserLock_);
    messageUser_ = user;
  }
  signInAsks_.SignedIn();
  clearMarksDue_ = true;
}

std::string MessageCentreBridge::MessageUser() {
  std::lock_guard<std::mutex> lock(messageUserLock_);
  return messageUser_;
}

void MessageCentreBridge::StoreMessages(std::vector<PushMessage> messages, std::function<void()> stored,
                                        std::function<void()> again) {
  // A row record takes some 2 KB: a burst of pages (a sign-in brings a
  // thousand) waits as messages, made into records as its batch is stored.
  MessageStorageWorker::MakeRows make;
  const size_t count = messages.size();
  if (database_)
    make = [messages = std::move(messages), user = MessageUser()]() mutable {
      return MessageRecords(std::move(messages), user);
    };
  if (!messageWork_->storage().PostRowsMadeLater(std::move(make), count, std::move(stored), std::move(again)))
    LogError("StoreMessages: storage queue full, a page skipped");
}

void MessageCentreBridge::SyncDeletedMsgs() {
  if (!database_) return;
  MessageDeletion(*messageWork_, port_.userName()).SyncMarked(port_.listedCids());
}

void MessageCentreBridge::OnPush(const PushMessage& message) {
  const int kind = message.pushType == -1 ? 0 : message.pushType == 4 ? 2 : 1;
  const std::string key = kind == 0 ? std::string(MessageRequestLedger::kSystemKey) : message.cid;
  port_.runOnUi([this, kind, key] {
    signInAsks_.Pushed(key);
    if (centre_->HasWindow()) centre_->PostMsgUpdate(kind);
    port_.showDot();
    AskSummaries();
  });
}

void MessageCentreBridge::OnSummaries(std::vector<MessageSummary> messages) {
  LogInfo("message summaries: " + std::to_string(messages.size()));
  if (summaryGate_.Answered(rtc::TimeMillis()))
    SendInOrder([this](QztApi& sdk) { SendSummaryRequest(sdk, true); });
  // The list is digested on the storage worker, behind the pages already
  // handed on (the newest stored times are read there): the window's thread
  // gets a few thousand entries, not the whole account's list.
  auto digest = [this, database = database_, user = MessageUser(), messages = std::move(messages)]() mutable {
    // With a database its newest rows are the newest times; without, the
    // last list's.
    LatestMsgTimes latest = database ? LatestMsgTimes{0, 0, 0} : latestMsgTime_;
    if (database) DB::GetInstance()->GetLatestMsgTime(user.c_str(), &latest[0], &latest[1], &latest[2]);
    SummaryDigest summary = DigestSummaries(latest, messages);
    latestMsgTime_ = summary.latest;
    // What a "Delete all" clicked from now on knows of each device.
    ledger_.Listed(summary.newestByCid);
    // The clears a sign-in before could not write, decided by the account's
    // list as it stands now, once a sign-in.
    if (database && clearMarksDue_.exchange(false))
      SendClearMarks(*messageWork_, *DB::GetInstance(), user, messages, &ledger_);
    std::vector<MessageSummary>().swap(messages);  // freed here, not on the window's thread
    port_.runOnUi([this, summary = std::move(summary)] { HandleSummaries(summary); });
  };
  if (!messageWork_->storage().PostAfterRows(std::move(digest))) LogError("message summaries: storage queue full");
}

void MessageCentreBridge::HandleSummaries(const SummaryDigest& summary) {
  bool any = false;
  for (size_t kind = 0; kind < summary.marked.size(); ++kind) {
    if (!summary.marked[kind]) continue;
    any = true;
    if (centre_->HasWindow()) centre_->PostMsgUpdate(static_cast<int>(kind));
  }
  if (any) port_.showDot();
  if (!port_.sdk()) return;
  // A device's newest page is asked once per sign-in (a busy device has
  // thousands of summaries, and a sign-in brings the list more than once),
  // and again only for a message newer than the one it was asked for.
  const std::map<std::string, int64_t>& newest = summary.newestByCid;
  std::vector<MessageRequestLedger::Page> pages;
  const auto system = newest.find(MessageRequestLedger::kSystemKey);
  if (signInAsks_.ShouldAskNewest(MessageRequestLedger::kSystemKey, system == newest.end() ? 0 : system->second))
    pages.push_back({MessageRequestLedger::kSystemKey, 0});
  bool devicePage = false;
  for (const auto& [cid, time] : newest) {
    if (cid == MessageRequestLedger::kSystemKey) continue;
    const DeviceInfo* device = port_.findDevice(cid);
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

void MessageCentreBridge::OnDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages) {
  LogInfo("messages of " + cid + ": " + std::to_string(messages.size()));
  // Handed to the storage worker: this thread also reads the socket, and a
  // ring must not wait for a disk sync. Rows deleted since the page was
  // asked are dropped, from the store and the window alike; the window hears
  // of the page once it is stored.
  std::vector<PushMessage> kept = messages;
  ledger_.Store(cid, kept, [this, &cid](const std::vector<PushMessage>& rows, bool settled) {
    int64_t newest = 0;
    for (const PushMessage& row : rows) newest = std::max<int64_t>(newest, row.time);
    StoreMessages(
        rows,
        [this, cid, rows, settled] {
          RunBurstOnUi([this, cid, rows, settled] { HandleDeviceMessages(cid, rows, settled); });
        },
        // The page that holds these rows: those before the newest of them.
        [this, cid, newest] { port_.runOnUi([this, cid, newest] { AskPages({{cid, newest + 1}}); }); });
  });
}

void MessageCentreBridge::HandleDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages,
                                               bool settled) {
  AlarmPictureJob job;
  // The centre reloads once no device's page is out any more.
  if (settled && centre_->HasWindow() && centre_->TakeRefreshRequest()) job.refresh = true;
  if (centre_->HasWindow() && !messages.empty()) centre_->MergeStored(cid, messages);
  job.cid = cid;
  job.folder = port_.pictureFolder();
  if (messages.empty() || !port_.findDevice(cid)) {
    // The centre's reload still follows the last answer, even an empty one.
    if (job.refresh) PostAlarmJob(std::move(job));
    return;
  }
  for (const PushMessage& message : messages) {
    // The record's name text follows its cid, as a device's does in the
    // device list; an empty one names nothing.
    const DeviceInfo* device = port_.findDevice(cid);
    if (device && !message.userName.empty() && message.userName != device->text1)
      port_.renameDevice(cid, message.userName);
    AlarmPictureEntry entry;
    entry.time = message.time;
    for (size_t k = 0; k < entry.pictures.size() && k < message.pictures.size(); ++k)
      entry.pictures[k] = message.pictures[k];
    job.entries.push_back(std::move(entry));
  }
  PostAlarmJob(std::move(job));
}

void MessageCentreBridge::PostAlarmJob(AlarmPictureJob job) {
  if (job.folder.empty()) return;
  const ui::WindowHandle owner = port_.window();
  const bool posted = pictures_->Post([this, owner, job = std::move(job)] {
    DownloadOptions options;
    options.retryDelay = std::chrono::milliseconds(500);
    options.cancel = &cancelled_;
    DownloadAlarmPictures(job, options);
    // A handle of a destroyed window names none: the post is dropped.
    if (job.refresh) ui::PostMessage(owner, WM_ALARM_PICTURES, 0, 0);
  });
  if (!posted) LogError("alarm pictures: worker queue full, " + job.cid + " skipped");
}

void MessageCentreBridge::AlarmPicturesDone() {
  if (centre_->HasWindow()) centre_->PostAlarmPictures();
}

void MessageCentreBridge::OnSystemMessages(const std::vector<PushMessage>& messages) {
  LogInfo("system messages: " + std::to_string(messages.size()));
  std::vector<PushMessage> kept = messages;
  ledger_.Store(MessageRequestLedger::kSystemKey, kept, [this](const std::vector<PushMessage>& rows, bool) {
    StoreMessages(rows, nullptr, [this] {
      port_.runOnUi([this] { AskPages({{MessageRequestLedger::kSystemKey, 0}}); });
    });
  });
}

void MessageCentreBridge::OnCallers(std::vector<DoorBellCallerInfo> callers) {
  LogInfo("doorbell callers: " + std::to_string(callers.size()));
  RunBurstOnUi([this, callers = std::move(callers)] { HandleCallers(callers); });
}

void MessageCentreBridge::HandleCallers(const std::vector<DoorBellCallerInfo>& callers) {
  std::list<MsgInfoRecord> records;
  std::vector<AlarmPictureJob> jobs;
  const std::string user = port_.userName();
  for (const DoorBellCallerInfo& caller : callers) {
    const DeviceInfo* device = port_.findDevice(caller.cid);
    if (database_) records.push_back(CallerRecord(caller, user, device != nullptr, device && device->status.hasText));
    if (!device || caller.picture.empty()) continue;
    AlarmPictureJob job;
    job.cid = caller.cid;
    job.folder = port_.pictureFolder();
    job.refresh = true;
    AlarmPictureEntry entry;
    entry.time = caller.time;
    entry.pictures[0] = caller.picture;
    job.entries.push_back(std::move(entry));
    jobs.push_back(std::move(job));
  }
  // The pictures' reload of the centre follows the stored rows.
  std::vector<std::string> doorbells;
  for (const DoorBellCallerInfo& caller : callers)
    if (std::find(doorbells.begin(), doorbells.end(), caller.cid) == doorbells.end()) doorbells.push_back(caller.cid);
  const bool posted = messageWork_->storage().PostRows(
      std::move(records),
      [this, jobs = std::move(jobs)]() mutable {
        for (AlarmPictureJob& job : jobs) PostAlarmJob(std::move(job));
      },
      [this, doorbells = std::move(doorbells)] {
        port_.runOnUi([this, doorbells] { AskCallerLists(doorbells); });
      });
  if (!posted) LogError("doorbell callers: storage queue full");
}

void MessageCentreBridge::OnDeleted(DelMsgInfo info) {
  LogInfo("deleted messages of " + info.cid);
  port_.runOnUi([this, info = std::move(info)] { HandleDeleted(info); });
}

void MessageCentreBridge::HandleDeleted(const DelMsgInfo& info) {
  if (!port_.findDevice(info.cid)) return;  // not one of ours
  if (centre_->HasWindow()) centre_->OnDeletedMsgs(info);
  if (!info.deleteFlag) return;
  for (int64_t time : info.times) ledger_.Deleted(info.cid, time, time);
  messageWork_->Store([user = port_.userName(), info](DB& db) {
    // A message deletion's answer: the device's call records of those
    // seconds are not messages and stay.
    db.DeleteMsgInfoAt(user.c_str(), info.cid.c_str(), info.times, false, MsgRowKinds::kMessages);
  });
}

}  // namespace tavrin
