// MessageCentreBridge: the main window's messages. It owns the message
// centre window (or the stand-in a test gives), the storage worker and the
// background sender (MainMessageWork), the thread that asks the server for
// pages in order, the pool that downloads alarm pictures, and the ledger of
// pages out and deletions made. The SDK-thread entries hand their work on and
// return: database writes run on the storage worker (never on the SDK's
// reading thread or the window's), requests on the request thread, downloads
// on the pool. Everything else runs on the UI thread. Stop ends all three
// threads before the SDK is released, so no job outlives the window or calls
// a released SDK.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/common/later_windows.h"
#include "client/db/msg_info_record.h"
#include "client/messages/message_request_ledger.h"
#include "client/messages/message_storage_worker.h"
#include "client/messages/sign_in_asks.h"
#include "client/messages/summary_request_gate.h"
#include "sdk/include/qzt_api.h"
#include "ui/window_message.h"

namespace tavrin {

struct AlarmPictureJob;
struct SummaryDigest;
class BoundedWorkPool;
class MainMessageWork;
class MessageWork;

class MessageCentreBridge {
 public:
  // What the bridge needs of the window.
  struct Port {
    // Any thread: the window's SDK, null once released; runs work on the UI
    // thread later.
    std::function<QztApi*()> sdk;
    std::function<void(std::function<void()>)> runOnUi;
    // As runOnUi, for what arrives in bursts (stored pages, caller lists):
    // a slice per event-loop turn. Unset, runOnUi serves.
    std::function<void(std::function<void()>)> runBurstOnUi;
    // The window's handle, which the picture downloads post their reload to.
    std::function<ui::WindowHandle()> window;
    // UI thread from here on: the listed device of cid, or null; every
    // listed cid.
    std::function<const DeviceInfo*(const std::string& cid)> findDevice;
    std::function<std::vector<std::string>()> listedCids;
    // A message names its device anew: the list and its tree row follow.
    std::function<void(const std::string& cid, const std::string& name)> renameDevice;
    // The signed-in account and where pictures go.
    std::function<std::string()> userName;
    std::function<std::string()> pictureFolder;
    // Shows the red dot on the message button.
    std::function<void()> showDot;
  };

  // `database` false stores no rows (tests without a client database);
  // `storeRows` writes one batch of rows in one transaction, 0 on success;
  // `busyWait` waits before a busy store is tried again (null: real time).
  MessageCentreBridge(Port port, bool database, MessageStorageWorker::StoreRows storeRows,
                      MessageStorageWorker::Wait busyWait = nullptr);
  ~MessageCentreBridge();

  MessageCentreApi& centre() { return *centre_; }
  void SetCentre(std::unique_ptr<MessageCentreApi> centre) { centre_ = std::move(centre); }
  // The pages out and the deletions they must respect.
  MessageRequestLedger& ledger() { return ledger_; }
  // Where message writes and background requests run; refuses work once
  // stopped.
  MessageWork* work();

  // ---- SDK threads ----
  void OnSummaries(std::vector<MessageSummary> messages);
  void OnDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages);
  void OnSystemMessages(const std::vector<PushMessage>& messages);
  void OnCallers(std::vector<DoorBellCallerInfo> callers);
  void OnDeleted(DelMsgInfo info);
  void OnPush(const PushMessage& message);
  // Noted on the SDK's thread, before any answer of a new connection.
  void ConnectionLost() {
    ledger_.ConnectionLost();
    summaryGate_.Reset();  // its answer is lost with the connection
  }
  // Any thread: hands a message list to the storage worker, which stores it
  // with the pages queued beside it and then runs `stored`; `again` asks for
  // the list again when it was not stored (run once storing works).
  void StoreMessages(std::vector<PushMessage> messages, std::function<void()> stored,
                     std::function<void()> again = nullptr);

  // ---- UI thread ----
  // A sign-in of `user`: the account whose messages are stored, and what
  // this sign-in asks once.
  void SignedIn(const std::string& user);
  void SignedOut() { ledger_.Reset(); }
  // The device list, asked on the request thread ahead of the batches
  // posted after it: the send waits for the SDK's socket thread, which may
  // be reading a large answer, and the window must not wait with it.
  void AskDeviceList();
  // The pages lost with a connection, asked again once signed in.
  void AskLostPages();
  // Notes the pages as asked and sends them in order on the request thread.
  void AskPages(std::vector<MessageRequestLedger::Page> pages);
  // The doorbells' caller lists, behind the pages asked before.
  void AskCallerLists(std::vector<std::string> doorbells);
  // The message summaries, once per sign-in.
  void AskSummariesOnce();
  // The message summaries now, or after the answer of the request out.
  void AskSummaries();
  // Tells the server about messages deleted here and not yet there.
  void SyncDeletedMsgs();
  // WM_ALARM_PICTURES: the downloads behind a reload are done.
  void AlarmPicturesDone();
  // The user was told at start that the store cannot be used (not opened,
  // or open for reading only): pages it cannot write add no box of their own.
  void StoreToldUnusable();

  // Ends the threads; what the storage worker has queued still runs.
  void Stop();
  // Waits until every queued request, message and picture job has run (tests).
  void WaitForWorkers();
  // Waits until the storage worker and the background sender are idle (tests).
  void WaitForStorage();
  // Waits until every queued batch of requests has been sent (tests).
  void WaitForRequests();

 private:
  void RunBurstOnUi(std::function<void()> work);
  // Runs a batch of requests on the request thread, after the batches
  // posted before it.
  void SendInOrder(std::function<void(QztApi&)> requests);
  // On the request thread: sends one page and notes it in the ledger.
  void SendPage(QztApi& sdk, const MessageRequestLedger::Page& page);
  // Sends the summary request if none is out (`counted`: the gate has
  // already counted it as out).
  void SendSummaryRequest(QztApi& sdk, bool counted);
  std::string MessageUser();
  void HandleSummaries(const SummaryDigest& summary);
  void HandleDeviceMessages(const std::string& cid, const std::vector<PushMessage>& messages, bool settled);
  void HandleCallers(const std::vector<DoorBellCallerInfo>& callers);
  void HandleDeleted(const DelMsgInfo& info);
  void PostAlarmJob(AlarmPictureJob job);
  // Storage worker: a batch was not stored; the user hears of a full disk, a
  // store held by another program or one that cannot be written once a
  // session.
  void StoreRefused(int result);

  const Port port_;
  const bool database_;
  std::unique_ptr<MessageCentreApi> centre_;
  MessageRequestLedger ledger_;
  SignInAsks signInAsks_;  // what this sign-in asked of the server once
  SummaryRequestGate summaryGate_;
  // The newest message times by kind (system, camera, doorbell): the
  // storage worker's, where the summary lists are digested.
  std::array<int64_t, 3> latestMsgTime_{0, 0, 0};
  std::mutex messageUserLock_;  // guards messageUser_, read on the SDK's thread
  std::string messageUser_;
  std::unique_ptr<BoundedWorkPool> pictures_;  // alarm-picture downloads
  // One thread for the requests sent per device (hundreds at a time): a send
  // waits for the SDK's thread, busy with reading and storing answers, and
  // would hold the window that long.
  std::unique_ptr<BoundedWorkPool> requests_;
  // The storage worker and the background sender.
  std::unique_ptr<MainMessageWork> messageWork_;
  // A sign-in's first summary list decides the clear marks left (see
  // SendClearMarks).
  std::atomic<bool> clearMarksDue_{false};
  std::atomic<bool> cancelled_{false};  // running downloads and batches start nothing further
  std::atomic<bool> toldDiskFull_{false};
  std::atomic<bool> toldBusy_{false};
  std::atomic<bool> toldUnwritable_{false};
};

}  // namespace tavrin
