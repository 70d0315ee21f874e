// MainMessageWork: the main window's MessageWork: a storage worker writing
// Client.db (or the store a test gives) and a paced sender over the
// window's SDK. Both threads stop, the storage worker first (it may still
// queue requests), before the SDK is released.
#pragma once

#include <memory>

#include "client/messages/message_storage_worker.h"
#include "client/messages/message_work.h"
#include "client/messages/paced_sender.h"

namespace tavrin {

class MainMessageWork : public MessageWork {
 public:
  // `sdk` may be null (nothing is sent); `database` false runs no DB job.
  // `refused` hears of a batch of rows not stored, `busyWait` waits before a
  // busy store is tried again (see MessageStorageWorker).
  MainMessageWork(QztApi* sdk, bool database, MessageStorageWorker::StoreRows storeRows,
                  MessageStorageWorker::Refused refused = nullptr, MessageStorageWorker::Wait busyWait = nullptr);
  ~MainMessageWork() override;

  void Store(std::function<void(DB&)> job) override;
  void Read(std::function<void(DB&)> job) override;
  void StoreBehindReads(std::function<void(DB&)> job) override;
  void StoreAheadOfPages(std::function<void(DB&)> job) override;
  void Send(Request request) override;
  MessageStorageWorker& storage() { return storage_; }
  // Waits until neither thread has work left, however they hand it on.
  void WaitIdle();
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
};

}  // namespace tavrin
