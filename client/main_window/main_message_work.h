// MainMessageWork: the main window's MessageWork: a storage worker writing
// Client.db (or the store a test gives) and a paced sender over the
// window's SDK. Both threads stop before the SDK is released, in this order:
// the storage worker runs what is queued (the user's marks, and the requests
// they hand on; tidying gives way, see closing()); the sender writes what it
// holds without its pacing, and stops; then the storage worker runs the
// removals of the rows whose requests were written, and stops. So no
// request is written whose rows' removal is then refused.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "client/messages/message_storage_worker.h"
#include "client/messages/message_work.h"
#include "client/messages/paced_sender.h"

namespace tavrin {

class MainMessageWork : public MessageWork {
 public:
  struct Pacing {
    PacedSender::Clock clock;
    int perSecond = PacedSender::kPerSecond;
  };

  // `sdk` may be null (nothing is sent); `database` false runs no DB job.
  // `refused` hears of a batch of rows not stored, `busyWait` waits before a
  // busy store is tried again (see MessageStorageWorker).
  // `pacing`: the sender's clock and rate (tests).
  MainMessageWork(QztApi* sdk, bool database, MessageStorageWorker::StoreRows storeRows,
                  MessageStorageWorker::Refused refused = nullptr, MessageStorageWorker::Wait busyWait = nullptr);
  MainMessageWork(QztApi* sdk, bool database, MessageStorageWorker::StoreRows storeRows,
                  MessageStorageWorker::Refused refused, Pacing pacing, MessageStorageWorker::Wait busyWait = nullptr);
  ~MainMessageWork() override;

  void Store(std::function<void(DB&)> job) override;
  void Read(std::function<void(DB&)> job) override;
  void StoreBehindReads(std::function<void(DB&)> job) override;
  void StoreAheadOfPages(std::function<void(DB&)> job) override;
  void Send(Request request) override;
  // Removals posted while the last one still waits at the queue's end join
  // it: a tab's clears, written back to back, commit once, not once a
  // device (each commit waits for the disk).
  void RemoveSent(DB::SentRows sent) override;
  const std::atomic<bool>* closing() const override { return &closing_; }
  MessageStorageWorker& storage() { return storage_; }
  // Waits until neither thread has work left, however they hand it on.
  void WaitIdle();
  // Any thread but the two workers'. Waits for both (see above).
  void Stop();

 private:
  // Where a write goes in the storage worker's queue: after every job (in
  // order), after the rows only (reads may pass it), or where a read goes
  // (ahead of the waiting pages).
  enum class WritePlace { kInOrder, kBehindReads, kAheadOfPages };
  void PostWrite(std::function<void(DB&)> job, WritePlace place);

  QztApi* const sdk_;
  const bool database_;
  MessageStorageWorker storage_;
  PacedSender sender_;
  std::atomic<bool> closing_{false};  // from the start of Stop on
  std::mutex removalsLock_;  // guards removals_ and the batch it points to
  // The removals of the last removal job posted, until it takes them.
  std::shared_ptr<std::vector<DB::SentRows>> removals_;
};

}  // namespace tavrin
